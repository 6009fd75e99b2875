// Member `opener` of the global API object: hands addresses and files to the
// system's applications.
if ("__SHELL__" in window) {
  var __SHELL_OPENER__ = (function () {
    "use strict";

    function invoke(cmd, args = {}, options) {
      return window.__SHELL_INTERNALS__.invoke(cmd, args, options);
    }

    // `openWith`: the program to use; the system's default when absent.
    async function openUrl(url, openWith) {
      await invoke("plugin:opener|open_url", { url, with: openWith });
    }

    async function openPath(path, openWith) {
      await invoke("plugin:opener|open_path", { path, with: openWith });
    }

    // Shows one path, or a list of paths, selected in their folders.
    async function revealItemInDir(path) {
      const paths = typeof path === "string" ? [path] : path;
      return invoke("plugin:opener|reveal_item_in_dir", { paths });
    }

    return { openPath, openUrl, revealItemInDir };
  })();
  Object.defineProperty(window.__SHELL__, "opener", { value: __SHELL_OPENER__ });
}
