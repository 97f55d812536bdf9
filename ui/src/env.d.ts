/** The product version, taken from package.json at build time. */
declare const __VANTIRO_VERSION__: string;
