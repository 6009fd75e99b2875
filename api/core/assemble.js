// Assembly: the global API object with its twelve modules. Each module is
// frozen and cannot be replaced; the object itself stays open so that the
// service scripts can add their members.
const shellApi = {};
for (const [name, module] of Object.entries({
  app,
  core,
  dpi,
  event,
  image,
  menu,
  mocks,
  path,
  tray,
  webview,
  webviewWindow,
  window: windowModule,
})) {
  Object.defineProperty(shellApi, name, { value: Object.freeze(module), enumerable: true });
}
window.__SHELL__ = shellApi;
