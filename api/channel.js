// The page side of the command channel, part 1: the internals object with the
// callback registry and `invoke`. Injected at document start into the main
// frame of every page, before any other shell script.
(function () {
  "use strict";
  if (window.__SHELL_INTERNALS__) {
    return;
  }
  const internals = {};
  Object.defineProperty(window, "__SHELL_INTERNALS__", { value: internals });

  // Callback id -> function. Ids are random 32-bit numbers.
  const callbacks = new Map();

  // Random ids are drawn 256 at a time.
  const ids = new Uint32Array(256);
  let nextId = ids.length;

  function newId() {
    for (;;) {
      if (nextId === ids.length) {
        crypto.getRandomValues(ids);
        nextId = 0;
      }
      const id = ids[nextId++];
      if (!callbacks.has(id)) {
        return id;
      }
    }
  }

  function transformCallback(callback, once = false) {
    const id = newId();
    callbacks.set(id, (data) => {
      if (once) {
        callbacks.delete(id);
      }
      return callback && callback(data);
    });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, data) {
    const callback = callbacks.get(id);
    if (callback) {
      callback(data);
    } else {
      console.warn(
        `[shell] Couldn't find callback id ${id}. This can happen when the page was ` +
          "reloaded while the shell was still working on a call."
      );
    }
  }

  // Calls made before `ipc` exists wait here; every 50 ms the queue checks
  // again and sends them all, in order, once `ipc` is there.
  const queue = [];
  let timer = null;

  function flush() {
    if (typeof internals.ipc !== "function") {
      return;
    }
    clearInterval(timer);
    timer = null;
    for (const message of queue.splice(0)) {
      internals.ipc(message);
    }
  }

  function invoke(cmd, payload = {}, options) {
    return new Promise((resolve, reject) => {
      // Two one-shot entries, each removing both when it runs.
      const callback = newId();
      callbacks.set(callback, (result) => {
        callbacks.delete(callback);
        callbacks.delete(error);
        resolve(result);
      });
      const error = newId();
      callbacks.set(error, (reason) => {
        callbacks.delete(error);
        callbacks.delete(callback);
        reject(reason);
      });
      const message = { cmd, callback, error, payload, options };
      if (typeof internals.ipc === "function" && queue.length === 0) {
        internals.ipc(message);
      } else {
        queue.push(message);
        if (timer === null) {
          timer = setInterval(flush, 50);
        }
      }
    });
  }

  function convertFileSrc(filePath, protocol = "asset") {
    return `${protocol}://localhost/${encodeURIComponent(filePath)}`;
  }

  Object.assign(internals, {
    invoke,
    transformCallback,
    unregisterCallback,
    runCallback,
    convertFileSrc,
    callbacks,
  });
  Object.defineProperty(internals, "__SHELL_PATTERN__", {
    value: Object.freeze({ pattern: "brownfield" }),
  });
})();
