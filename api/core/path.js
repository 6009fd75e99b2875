// Module `path`: the shell's well-known folders and operations on path texts.
const path = (() => {
  const BaseDirectory = Object.freeze({
    Audio: 1,
    Cache: 2,
    Config: 3,
    Data: 4,
    LocalData: 5,
    Document: 6,
    Download: 7,
    Picture: 8,
    Public: 9,
    Video: 10,
    Resource: 11,
    Temp: 12,
    AppConfig: 13,
    AppData: 14,
    AppLocalData: 15,
    AppCache: 16,
    AppLog: 17,
    Desktop: 18,
    Executable: 19,
    Font: 20,
    Home: 21,
    Runtime: 22,
    Template: 23,
  });

  // This build's platform: "/" between names, ":" between paths.
  const SEPARATOR = "/";
  const DELIMITER = ":";

  function directory(base) {
    return () => core.invoke("plugin:path|resolve_directory", { directory: base });
  }

  async function resolveResource(resourcePath) {
    return core.invoke("plugin:path|resolve_directory", {
      directory: BaseDirectory.Resource,
      path: resourcePath,
    });
  }

  return {
    BaseDirectory,
    appCacheDir: directory(BaseDirectory.AppCache),
    appConfigDir: directory(BaseDirectory.AppConfig),
    appDataDir: directory(BaseDirectory.AppData),
    appLocalDataDir: directory(BaseDirectory.AppLocalData),
    appLogDir: directory(BaseDirectory.AppLog),
    audioDir: directory(BaseDirectory.Audio),
    basename: async (p, ext) => core.invoke("plugin:path|basename", { path: p, ext }),
    cacheDir: directory(BaseDirectory.Cache),
    configDir: directory(BaseDirectory.Config),
    dataDir: directory(BaseDirectory.Data),
    delimiter: () => DELIMITER,
    desktopDir: directory(BaseDirectory.Desktop),
    dirname: async (p) => core.invoke("plugin:path|dirname", { path: p }),
    documentDir: directory(BaseDirectory.Document),
    downloadDir: directory(BaseDirectory.Download),
    executableDir: directory(BaseDirectory.Executable),
    extname: async (p) => core.invoke("plugin:path|extname", { path: p }),
    fontDir: directory(BaseDirectory.Font),
    homeDir: directory(BaseDirectory.Home),
    isAbsolute: async (p) => core.invoke("plugin:path|is_absolute", { path: p }),
    join: async (...paths) => core.invoke("plugin:path|join", { paths }),
    localDataDir: directory(BaseDirectory.LocalData),
    normalize: async (p) => core.invoke("plugin:path|normalize", { path: p }),
    pictureDir: directory(BaseDirectory.Picture),
    publicDir: directory(BaseDirectory.Public),
    resolve: async (...paths) => core.invoke("plugin:path|resolve", { paths }),
    resolveResource,
    resourceDir: directory(BaseDirectory.Resource),
    runtimeDir: directory(BaseDirectory.Runtime),
    sep: () => SEPARATOR,
    tempDir: directory(BaseDirectory.Temp),
    templateDir: directory(BaseDirectory.Template),
    videoDir: directory(BaseDirectory.Video),
  };
})();
