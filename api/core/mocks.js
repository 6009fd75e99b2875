// Module `mocks`: for tests of pages, replaces functions of the internals
// object; clearMocks puts the originals back.
const mocks = (() => {
  const saved = new Map();

  function replace(name, value) {
    const internals = window.__SHELL_INTERNALS__;
    if (!saved.has(name)) {
      saved.set(name, Object.getOwnPropertyDescriptor(internals, name));
    }
    Object.defineProperty(internals, name, { value, writable: true, configurable: true });
  }

  // Every call goes to `handler(cmd, payload)` instead of the shell.
  function mockIPC(handler) {
    replace("invoke", async (cmd, payload = {}) => handler(cmd, payload));
  }

  // The page pretends to run in the window `current`; the other labels are
  // the further windows that exist.
  function mockWindows(current, ...additional) {
    replace("metadata", {
      windows: [current, ...additional].map((label) => ({ label })),
      webviews: [current, ...additional].map((label) => ({ windowLabel: label, label })),
      currentWindow: { label: current },
      currentWebview: { windowLabel: current, label: current },
    });
  }

  // convertFileSrc as the shell on that system ("windows", "android" or any
  // other) would build it.
  function mockConvertFileSrc(osName) {
    replace("convertFileSrc", (filePath, protocol = "asset") => {
      const path = encodeURIComponent(filePath);
      return osName === "windows" || osName === "android"
        ? `http://${protocol}.localhost/${path}`
        : `${protocol}://localhost/${path}`;
    });
  }

  function clearMocks() {
    const internals = window.__SHELL_INTERNALS__;
    for (const [name, descriptor] of saved) {
      if (descriptor) {
        Object.defineProperty(internals, name, descriptor);
      } else {
        delete internals[name];
      }
    }
    saved.clear();
  }

  return { clearMocks, mockConvertFileSrc, mockIPC, mockWindows };
})();
