// The page side of the command channel, part 2: the transports. Sends calls
// by the custom protocol (ipc://localhost/<command>) and, after that fails
// once, by the web view's message interface for the rest of the page's life.
// The shell writes its invoke key into this script when it draws it.
(function () {
  "use strict";
  const internals = window.__SHELL_INTERNALS__;
  if (!internals || internals.ipc) {
    return;
  }
  const INVOKE_KEY = "__SHELL_INVOKE_KEY_VALUE__";
  // The largest message or request body the shell reads (written in by it).
  const MAX_CALL_BYTES = __SHELL_MAX_CALL_BYTES__;
  const tooLarge = (what, size) =>
    `${what} of ${size} bytes is larger than the channel's limit of ${MAX_CALL_BYTES} bytes`;
  const SERIALIZE = "__SHELL_TO_IPC_KEY__";
  const runCallback = (id, data) => internals.runCallback(id, data);

  // Base64 both ways; the engine's own coder where it has one.
  const toBase64 =
    typeof Uint8Array.prototype.toBase64 === "function"
      ? (bytes) => bytes.toBase64()
      : (bytes) => {
          let text = "";
          for (let i = 0; i < bytes.length; i += 0x8000) {
            text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
          }
          return btoa(text);
        };
  const fromBase64 =
    typeof Uint8Array.fromBase64 === "function"
      ? (text) => Uint8Array.fromBase64(text).buffer
      : (text) => {
          const binary = atob(text);
          const bytes = new Uint8Array(binary.length);
          for (let i = 0; i < binary.length; ++i) {
            bytes[i] = binary.charCodeAt(i);
          }
          return bytes.buffer;
        };

  // A long bytes answer, {"id":n,"bytes":"<base64>"}, is read by its fixed
  // shape: the base64 text is decoded where it lies rather than copied out
  // of a parsed object first. Short answers take the common road.
  const BYTES_ANSWER = /^\{"id":(\d+),"bytes":"/;
  function deliverBytes(text) {
    const head = BYTES_ANSWER.exec(text.slice(0, 32));
    if (!head || !text.endsWith('"}')) {
      return false;
    }
    runCallback(Number(head[1]), fromBase64(text.slice(head[0].length, -2)));
    return true;
  }

  // The shell's answer to a message (see ipc/message.hpp).
  function deliver(text) {
    if (typeof text !== "string" || text === "" || (text.length > 65536 && deliverBytes(text))) {
      return;
    }
    let answer;
    try {
      answer = JSON.parse(text);
    } catch (e) {
      return;
    }
    if ("console" in answer) {
      console.error(answer.console);
    } else if ("fetch" in answer) {
      internals
        .invoke("plugin:__SHELL_CHANNEL__|fetch", null, {
          headers: { "Shell-Channel-Id": String(answer.fetch) },
        })
        .then(
          (value) => runCallback(answer.callback, value),
          (reason) => runCallback(answer.error, reason)
        );
    } else if ("bytes" in answer) {
      runCallback(answer.id, fromBase64(answer.bytes));
    } else if ("text" in answer) {
      textFor = answer.id; // its text comes next
    } else {
      runCallback(answer.id, answer.value);
    }
  }

  // The message handler is out of this script's reach: the shell keeps it in
  // a script world of its own, so that no child frame can post to it. The
  // shell's bridge in that world, on this frame only, takes message texts and
  // gives back reply texts as events on this document.
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Custom = CustomEvent;
  doc.addEventListener("__SHELL_IPC_REPLY__", (event) => deliver(event.detail));

  // The bridge's name for this document, which custom-protocol calls carry:
  // handed over once, at document start, whichever of the two scripts runs
  // first.
  let documentToken = "";
  const takeToken = (event) => {
    if (typeof event.detail === "string" && documentToken === "") {
      documentToken = event.detail;
      event.preventDefault();
      doc.removeEventListener("__SHELL_IPC_DOCUMENT__", takeToken);
    }
  };
  doc.addEventListener("__SHELL_IPC_DOCUMENT__", takeToken);
  dispatch.call(doc, new Custom("__SHELL_IPC_HELLO__"));

  // A page that relaxes document.domain lets every frame that does the same
  // script it: the channel then sends nothing, so that neither the key nor a
  // call leaves through functions such a frame may have replaced. The
  // getter is the one this document started with.
  const domainOf = Function.prototype.call.bind(
    Object.getOwnPropertyDescriptor(Document.prototype, "domain").get
  );
  const here = location;
  const CLOSED = "the command channel is closed to a page that changed document.domain";
  // A long text result comes beside its answer's head, just after it.
  let textFor = null;
  doc.addEventListener("__SHELL_IPC_TEXT__", (event) => {
    const id = textFor;
    textFor = null;
    if (id !== null && typeof event.detail === "string") {
      runCallback(id, event.detail);
    }
  });

  // The message port: a frozen global object whose only function hands text
  // to the shell's message handler.
  const port = Object.freeze({
    postMessage(text) {
      dispatch.call(doc, new Custom("__SHELL_IPC_POST__", { detail: String(text) }));
    },
  });
  Object.defineProperty(window, "ipc", { value: port });

  function isRaw(payload) {
    return payload instanceof ArrayBuffer || ArrayBuffer.isView(payload) || Array.isArray(payload);
  }

  function replacer(key, value) {
    // Most values are plain data: nothing below can apply to them.
    if (value === null || (typeof value !== "object" && typeof value !== "function")) {
      return value;
    }
    if (value instanceof Map) {
      return Object.fromEntries(value.entries());
    }
    if (value instanceof Uint8Array) {
      return Array.from(value);
    }
    if (value instanceof ArrayBuffer) {
      return Array.from(new Uint8Array(value));
    }
    if (value !== null && typeof value === "object" && typeof value[SERIALIZE] === "function") {
      return value[SERIALIZE]();
    }
    return value;
  }

  function plainHeaders(headers) {
    return headers ? Object.fromEntries(new Headers(headers)) : undefined;
  }

  let fallenBack = false;

  // A value whose JSON text no replacer or toJSON can change.
  function isPlain(value) {
    const type = typeof value;
    return value === null || type === "string" || type === "number" || type === "boolean";
  }

  // Most calls carry no options and a payload of plain values, or an object
  // of plain values: their text is written directly, without calling the
  // replacer for every value. The same text as the general road gives; null
  // when the payload needs that road, with `read` set to the values already
  // read from it when it is an object, so that no property is read twice.
  const keyField = `,"__SHELL_INVOKE_KEY__":${JSON.stringify(INVOKE_KEY)}}`;
  function directText(cmd, callback, error, blocked, payload, read) {
    const text =
      `{"cmd":${JSON.stringify(cmd)},"callback":${callback},"error":${error},` +
      `"options":{"customProtocolIpcBlocked":${blocked}}`;
    if (payload === undefined) {
      return text + keyField;
    }
    if (isPlain(payload)) {
      return isLong(payload)
        ? wholeText(cmd, callback, error, blocked, payload)
        : `${text},"payload":${JSON.stringify(payload)}${keyField}`;
    }
    if (
      typeof payload !== "object" ||
      Object.getPrototypeOf(payload) !== Object.prototype ||
      typeof payload.toJSON === "function" ||
      typeof payload[SERIALIZE] === "function"
    ) {
      return null;
    }
    const keys = Object.keys(payload);
    const values = (read.values = []);
    read.keys = keys;
    for (const key of keys) {
      values.push(payload[key]);
    }
    let body = "";
    let long = false;
    for (let i = 0; i < keys.length; ++i) {
      const value = values[i];
      if (isPlain(value)) {
        if (isLong(value)) {
          long = true; // the whole text is written below, in one piece
        } else if (!long) {
          body += `${body ? "," : ""}${JSON.stringify(keys[i])}:${JSON.stringify(value)}`;
        }
      } else if (value !== undefined && typeof value !== "symbol") {
        return null;
      }
    }
    if (long) {
      const plain = Object.fromEntries(keys.map((key, i) => [key, values[i]]));
      return wholeText(cmd, callback, error, blocked, plain);
    }
    return `${text},"payload":{${body}}${keyField}`;
  }

  // A long text is written in one piece: joined texts make a rope, which the
  // engine copies once more to flatten when the message is posted.
  function isLong(value) {
    return typeof value === "string" && value.length > 65536;
  }
  function wholeText(cmd, callback, error, blocked, payload) {
    return JSON.stringify({
      cmd,
      callback,
      error,
      options: { customProtocolIpcBlocked: blocked },
      payload,
      __SHELL_INVOKE_KEY__: INVOKE_KEY,
    });
  }

  // A message text over the limit is refused here, with the call's error
  // callback, rather than sent for the shell to refuse.
  function post(text, error) {
    if (text.length > MAX_CALL_BYTES) {
      runCallback(error, tooLarge("message", text.length));
    } else {
      port.postMessage(text);
    }
  }

  function sendMessage(message, blocked) {
    const { cmd, callback, error, payload, options } = message;
    if (
      options == null &&
      typeof cmd === "string" &&
      Number.isFinite(callback) &&
      Number.isFinite(error) &&
      !(payload instanceof ArrayBuffer) &&
      !ArrayBuffer.isView(payload)
    ) {
      const read = {};
      const text = directText(cmd, callback, error, blocked, payload, read);
      if (text !== null) {
        post(text, error);
        return;
      }
      if (read.keys) {
        // The values once read stand for the payload on the general road.
        const payloadRead = Object.fromEntries(read.keys.map((key, i) => [key, read.values[i]]));
        sendGeneral({ cmd, callback, error, options, payload: payloadRead }, blocked);
        return;
      }
    }
    sendGeneral(message, blocked);
  }

  function sendGeneral(message, blocked) {
    const { cmd, callback, error, payload, options } = message;
    const sentOptions = Object.assign({}, options);
    sentOptions.customProtocolIpcBlocked = blocked;
    if (options && options.headers) {
      sentOptions.headers = plainHeaders(options.headers);
    }
    // Bytes travel as base64 in a field of their own rather than as a JSON
    // array of numbers; the shell reads them back into that same array.
    const bytes =
      payload instanceof Uint8Array
        ? payload
        : payload instanceof ArrayBuffer
        ? new Uint8Array(payload)
        : null;
    const sent = { cmd, callback, error, options: sentOptions };
    if (!bytes) {
      sent.payload = payload;
      sent.__SHELL_INVOKE_KEY__ = INVOKE_KEY;
      post(JSON.stringify(sent, replacer), error);
      return;
    }
    // Base64 text needs no escaping: it is joined to the JSON text of the
    // other members rather than written through JSON.stringify, which would
    // scan and copy megabytes of it on the replacer's slow path.
    const head = JSON.stringify(sent, replacer);
    post(
      head.slice(0, -1) +
        ',"bytes":"' +
        toBase64(bytes) +
        '","__SHELL_INVOKE_KEY__":' +
        JSON.stringify(INVOKE_KEY) +
        "}",
      error
    );
  }

  // Reads the answer's body by its type and hands it to the call's callback,
  // or to its error callback when the shell refused the call or the body
  // cannot be read.
  function readAnswer(response, callback, error) {
    const headers = response.headers;
    const id = headers.get("Shell-Response") === "ok" ? callback : error;
    let type = headers.get("Content-Type") || "";
    if (type !== "application/json") {
      type = type.split(",")[0].split(";")[0].trim();
    }
    const body =
      type === "application/json"
        ? response.json()
        : type === "text/plain"
        ? response.text()
        : response.arrayBuffer();
    body.then(
      (data) => runCallback(id, data),
      (e) => runCallback(error, String(e))
    );
  }

  function postMessage(message) {
    if (domainOf(doc) !== here.hostname) {
      runCallback(message.error, CLOSED);
      return;
    }
    if (fallenBack) {
      sendMessage(message, true);
      return;
    }
    const { cmd, callback, error, payload, options } = message;
    const raw = isRaw(payload);
    const channelHeaders = {
      "Content-Type": raw ? "application/octet-stream" : "application/json",
      "Shell-Callback": String(callback),
      "Shell-Error": String(error),
      "Shell-Invoke-Key": INVOKE_KEY,
      "Shell-Document": documentToken,
    };
    let headers = channelHeaders;
    if (options && options.headers) {
      headers = new Headers(options.headers);
      for (const name in channelHeaders) {
        headers.set(name, channelHeaders[name]);
      }
    }
    const body = raw
      ? Array.isArray(payload)
        ? new Uint8Array(payload)
        : payload
      : JSON.stringify(payload, replacer);
    const size = typeof body === "string" ? body.length : body ? body.byteLength : 0;
    if (size > MAX_CALL_BYTES) {
      runCallback(error, tooLarge("request body", size));
      return;
    }
    fetch(internals.convertFileSrc(cmd, "ipc"), { method: "POST", body, headers }).then(
      (response) => readAnswer(response, callback, error),
      (reason) => {
        console.warn(
          "[shell] The custom protocol failed; the channel uses the message interface from now on.",
          reason
        );
        fallenBack = true;
        sendMessage(message, true);
      }
    );
  }

  internals.postMessage = postMessage;
  Object.defineProperty(internals, "ipc", {
    value: Object.freeze((message) => postMessage(message)),
    enumerable: true,
  });
})();
