export const APP_VERSION: string = __VANTIRO_VERSION__;
