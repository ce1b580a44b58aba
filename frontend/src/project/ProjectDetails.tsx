// The project's description in the side panel; editing it marks the project unsaved.
import { useStore } from '../frame/store';
import { markUnsaved } from '../frame/state';
import { projectDescription } from './flows';

export function ProjectDetails() {
  const description = useStore(projectDescription);
  return (
    <details className="border-b border-base-300 px-3 py-2 text-sm">
      <summary className="cursor-pointer font-medium" data-testid="project-details-toggle">Project</summary>
      <textarea
        className="textarea textarea-sm mt-2 w-full"
        rows={3}
        placeholder="Description"
        value={description}
        onChange={(e) => {
          projectDescription.set(e.target.value);
          markUnsaved();
        }}
        data-testid="project-description"
      />
    </details>
  );
}
