// Entry of index.html, the page of every window except the splash. The address
// decides the view: with a "pill" parameter it is the dictation window, otherwise
// the main window.
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { actOnWindowOpsInPage, currentWindowLabel, invoke, reportFocusChanges } from './bridge';
import { installErrorReporting } from './errorReporting';
import { DictationPill } from './views/DictationPill';
import './styles/app.css';
import './styles/settings.css';

const root = createRoot(document.getElementById('root')!);

actOnWindowOpsInPage();

if (currentWindowLabel() === 'dictation-pill') {
  document.documentElement.classList.add('pill-window');
  root.render(<DictationPill />);
} else {
  installErrorReporting(window, invoke);
  reportFocusChanges();
  root.render(<App />);
}
