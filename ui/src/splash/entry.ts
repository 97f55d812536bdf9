// Script of splashscreen.html. Kept apart from the main page's code: it must not
// pull in React or the main stylesheet, so the splash paints at once.
import { APP_VERSION } from '../version';
import { startSplash } from './splash';

startSplash(document, APP_VERSION);
