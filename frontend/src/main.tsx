import { StrictMode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import './index.css';
import App from './App';
import { markStart } from './frame/startmarks';
import { startEarlyCalls } from './frame/startup';

markStart('script');
startEarlyCalls();

// At once rather than in a task of its own: the interface draws itself in the frame that would
// otherwise first have painted the loading text under it.
const root = createRoot(document.getElementById('root')!);
flushSync(() =>
  root.render(
    <StrictMode>
      <App />
    </StrictMode>,
  ),
);
