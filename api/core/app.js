// Module `app`: facts about the running application and application-wide actions.
const app = (() => {
  const invoke = core.invoke;

  const BundleType = Object.freeze({
    Nsis: "nsis",
    Msi: "msi",
    Deb: "deb",
    Rpm: "rpm",
    AppImage: "appimage",
    App: "app",
  });

  async function defaultWindowIcon() {
    const rid = await invoke("plugin:app|default_window_icon");
    return rid === null || rid === undefined ? null : new image.Image(rid);
  }

  return {
    BundleType,
    defaultWindowIcon,
    fetchDataStoreIdentifiers: async () => invoke("plugin:app|fetch_data_store_identifiers"),
    getBundleType: async () => invoke("plugin:app|bundle_type"),
    getIdentifier: async () => invoke("plugin:app|identifier"),
    getName: async () => invoke("plugin:app|name"),
    getShellVersion: async () => invoke("plugin:app|shell_version"),
    getVersion: async () => invoke("plugin:app|version"),
    hide: async () => invoke("plugin:app|app_hide"),
    onBackButtonPress: async (handler) => core.addPluginListener("app", "back-button", handler),
    removeDataStore: async (uuid) => invoke("plugin:app|remove_data_store", { uuid }),
    setDockVisibility: async (visible) => invoke("plugin:app|set_dock_visibility", { visible }),
    setTheme: async (theme) => invoke("plugin:app|set_app_theme", { theme }),
    show: async () => invoke("plugin:app|app_show"),
  };
})();
