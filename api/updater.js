// Member `updater` of the global API object: checks for, downloads and
// installs new versions of the program.
if ("__SHELL__" in window) {
  var __SHELL_UPDATER__ = (function () {
    "use strict";

    const SERIALIZE_TO_IPC_FN = "__SHELL_TO_IPC_KEY__";

    function internals() {
      return window.__SHELL_INTERNALS__;
    }

    function invoke(cmd, args = {}, options) {
      return internals().invoke(cmd, args, options);
    }

    // Receives the download's progress messages strictly in index order
    // (early ones held back until the gap is filled); {index, end} closes it.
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
        this.#id = internals().transformCallback((raw) => this.#receive(raw));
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
          return;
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

    // The options as sent: headers in any form become [name, value] pairs.
    function sentOptions(options) {
      const out = { ...options };
      if (out.headers !== undefined && out.headers !== null) {
        out.headers = Array.from(new Headers(out.headers).entries());
      }
      return out;
    }

    class Update extends Resource {
      #downloadedBytes = null;

      constructor(metadata) {
        super(metadata.rid);
        this.available = true;
        this.currentVersion = metadata.currentVersion;
        this.version = metadata.version;
        this.date = metadata.date;
        this.body = metadata.body;
        this.rawJson = metadata.rawJson;
      }

      // Downloads and verifies the update; `onEvent` receives Started,
      // Progress and Finished.
      async download(onEvent, options) {
        const channel = new Channel(onEvent);
        const rid = await invoke("plugin:updater|download", {
          onEvent: channel,
          rid: this.rid,
          ...sentOptions(options),
        });
        this.#downloadedBytes = new Resource(rid);
      }

      async install() {
        if (!this.#downloadedBytes) {
          throw new Error("Update.install called before Update.download");
        }
        await invoke("plugin:updater|install", {
          updateRid: this.rid,
          bytesRid: this.#downloadedBytes.rid,
        });
        this.#downloadedBytes = null;
      }

      async downloadAndInstall(onEvent, options) {
        const channel = new Channel(onEvent);
        await invoke("plugin:updater|download_and_install", {
          onEvent: channel,
          rid: this.rid,
          ...sentOptions(options),
        });
      }

      async close() {
        if (this.#downloadedBytes) {
          await this.#downloadedBytes.close();
          this.#downloadedBytes = null;
        }
        await super.close();
      }
    }

    // Answers an Update, or null when there is nothing newer.
    async function check(options) {
      const metadata = await invoke("plugin:updater|check", sentOptions(options));
      return metadata ? new Update(metadata) : null;
    }

    return { Update, check };
  })();
  Object.defineProperty(window.__SHELL__, "updater", { value: __SHELL_UPDATER__ });
}
