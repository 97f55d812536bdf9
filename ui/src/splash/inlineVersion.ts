// The splash shows the version in its markup, so its first frame needs no
// script: the build writes the product version in place of the placeholder.
export const VERSION_PLACEHOLDER = '%VANTIRO_VERSION%';

export function inlineVersion(html: string, version: string): string {
  return html.replaceAll(VERSION_PLACEHOLDER, version);
}
