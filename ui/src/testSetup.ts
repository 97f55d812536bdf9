import { configure } from '@testing-library/dom';

// A small CI machine running several test files at once can take well over a
// second to render and settle a page: the waits are bounded generously, and a
// wait that holds ends as soon as it holds.
configure({ asyncUtilTimeout: 10_000 });
