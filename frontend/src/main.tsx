import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import App from './App';
import { markStart } from './frame/startmarks';
import { startEarlyCalls } from './frame/startup';

markStart('script');
startEarlyCalls();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
