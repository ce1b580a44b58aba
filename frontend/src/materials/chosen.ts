// The material the user last chose and applied (or a loaded template bound), so a template saved
// next keeps the binding and the material dialog opens on it.
import { createStore } from '../frame/store';
import type { TemplateMaterial } from '../templates/record';

export const chosenMaterial = createStore<TemplateMaterial | undefined>(undefined);
