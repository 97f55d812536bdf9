export const APP_VERSION: string = __VANTIRO_VERSION__;

/** The product's name as it stands in window titles and the page's texts. */
export const PRODUCT_NAME = 'Vantiro';
