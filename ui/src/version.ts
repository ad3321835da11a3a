// The application's version as the page shows it.
export const APP_VERSION = "0.6.1";
