// Module `core`: calls into the shell through the internals object, and the
// two building blocks of the other modules, Channel and Resource.
const core = (() => {
  // Name of the method by which an object turns itself into its channel form.
  const SERIALIZE_TO_IPC_FN = "__SHELL_TO_IPC_KEY__";

  // Looked up on every call, so that the mocks module can replace functions.
  function internals() {
    return window.__SHELL_INTERNALS__;
  }

  function transformCallback(callback, once = false) {
    return internals().transformCallback(callback, once);
  }

  function invoke(cmd, args = {}, options) {
    return internals().invoke(cmd, args, options);
  }

  function convertFileSrc(filePath, protocol = "asset") {
    return internals().convertFileSrc(filePath, protocol);
  }

  function isShell() {
    return "__SHELL_INTERNALS__" in window;
  }

  // Receives the messages that a command sends back over time. The shell
  // numbers them; they are handed to `onmessage` strictly in that order, early
  // ones held back until the gap is filled. A message {index, end} closes the
  // channel once every message before it was handed on.
  class Channel {
    #onmessage = () => {};
    #next = 0;
    #held = new Map();
    #end = null;
    #id;

    constructor(onmessage) {
      if (typeof onmessage === "function") {
        this.#onmessage = onmessage;
      }
      this.#id = transformCallback((raw) => this.#receive(raw));
    }

    get id() {
      return this.#id;
    }

    get onmessage() {
      return this.#onmessage;
    }

    set onmessage(handler) {
      this.#onmessage = handler;
    }

    #receive(raw) {
      if (raw === null || typeof raw !== "object" || typeof raw.index !== "number") {
        return;
      }
      const index = raw.index;
      if (index < this.#next) {
        return; // delivered already
      }
      if ("end" in raw) {
        this.#end = index;
      } else if (index === this.#next) {
        this.#deliver(raw.message);
        while (this.#held.has(this.#next)) {
          const message = this.#held.get(this.#next);
          this.#held.delete(this.#next);
          this.#deliver(message);
        }
      } else {
        this.#held.set(index, raw.message);
      }
      if (this.#end !== null && this.#next === this.#end) {
        internals().unregisterCallback(this.#id);
      }
    }

    #deliver(message) {
      this.#next += 1;
      const handler = this.#onmessage;
      if (typeof handler === "function") {
        handler(message);
      }
    }

    [SERIALIZE_TO_IPC_FN]() {
      return `__CHANNEL__:${this.#id}`;
    }

    toJSON() {
      return this[SERIALIZE_TO_IPC_FN]();
    }
  }

  // A handle on an object that the shell holds for this page.
  class Resource {
    #rid;

    constructor(rid) {
      this.#rid = rid;
    }

    get rid() {
      return this.#rid;
    }

    async close() {
      return invoke("plugin:resources|close", { rid: this.rid });
    }
  }

  class PluginListener {
    constructor(plugin, event, channelId) {
      this.plugin = plugin;
      this.event = event;
      this.channelId = channelId;
    }

    async unregister() {
      return invoke(`plugin:${this.plugin}|remove_listener`, {
        event: this.event,
        channelId: this.channelId,
      });
    }
  }

  async function addPluginListener(plugin, event, callback) {
    const handler = new Channel(callback);
    try {
      await invoke(`plugin:${plugin}|register_listener`, { event, handler });
    } catch {
      await invoke(`plugin:${plugin}|registerListener`, { event, handler });
    }
    return new PluginListener(plugin, event, handler.id);
  }

  async function checkPermissions(plugin) {
    return invoke(`plugin:${plugin}|check_permissions`);
  }

  async function requestPermissions(plugin) {
    return invoke(`plugin:${plugin}|request_permissions`);
  }

  return {
    Channel,
    PluginListener,
    Resource,
    SERIALIZE_TO_IPC_FN,
    addPluginListener,
    checkPermissions,
    convertFileSrc,
    invoke,
    isShell,
    requestPermissions,
    transformCallback,
  };
})();
