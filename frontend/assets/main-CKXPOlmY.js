// Connection screen: asks for the school once, keeps its key in the settings
// store and sends the window to the school's address on the platform.

const PLATFORM_HOST = "%PLATFORM_HOST%";
const PORTAL_ADDRESS = "https://" + PLATFORM_HOST;
const PORTAL_KEYS = ["platform", "meta"];
const DELAY_MS = 2000;
const ERROR_COLOUR = "#ef4444";
const INVALID_KEY_TEXT = "Please enter a valid school name: letters, digits, hyphens and dots.";

function invoke(cmd, args, options) {
  return window.__SHELL_INTERNALS__.invoke(cmd, args, options);
}

// A settings store that is loaded on its first use; every later call reuses
// that load and so the same resource id.
class LazyStore {
  constructor(path, options) {
    this.path = path;
    this.options = options;
    this._rid = null;
  }

  _load() {
    if (!this._rid) {
      const loading = invoke("plugin:store|load", { path: this.path, options: this.options });
      this._rid = loading;
      // A failed load may be tried again on the next use.
      loading.catch(() => {
        if (this._rid === loading) this._rid = null;
      });
    }
    return this._rid;
  }

  async get(key) {
    const rid = await this._load();
    const [value, exists] = await invoke("plugin:store|get", { rid, key });
    return exists ? value : undefined;
  }

  async set(key, value) {
    const rid = await this._load();
    await invoke("plugin:store|set", { rid, key, value });
  }

  async delete(key) {
    const rid = await this._load();
    return invoke("plugin:store|delete", { rid, key });
  }

  async save() {
    const rid = await this._load();
    await invoke("plugin:store|save", { rid });
  }
}

const settings = new LazyStore("settings.json");

async function saveSetting(key, value) {
  await settings.set(key, value);
  await settings.save();
}

async function getSetting(key) {
  return settings.get(key);
}

async function removeSetting(key) {
  await settings.delete(key);
  await settings.save();
}

let targetAddress = "";

const byId = (id) => document.getElementById(id);
const show = (id) => byId(id).classList.remove("hidden");
const hide = (id) => byId(id).classList.add("hidden");

function setStatus(text) {
  byId("status-message").textContent = text;
}

function messageOf(error) {
  return error instanceof Error ? error.message : String(error);
}

// Puts a red line into the status. The parts are text, or null for a line
// break; text never becomes markup, whatever an error message holds.
function showStatusError(parts) {
  const status = byId("status-message");
  if (!status) return;
  const span = document.createElement("span");
  span.style.color = ERROR_COLOUR;
  for (const part of parts) {
    span.append(part === null ? document.createElement("br") : document.createTextNode(part));
  }
  status.replaceChildren(span);
  // "Change School" stays within reach in the error state.
  byId("redirect-fallback")?.classList.remove("hidden");
}

function isOnline() {
  return navigator.onLine !== false;
}

function schoolAddress(key) {
  if (PORTAL_KEYS.includes(key)) return PORTAL_ADDRESS;
  return "https://" + key + "." + PLATFORM_HOST;
}

// A key must make an address on a subdomain of the platform host: DNS labels
// of letters, digits and hyphens, joined by dots. The one rule for a typed key
// and for the key read from the store, which any page may have written.
function isValidSchoolKey(key) {
  if (typeof key !== "string") return false;
  const labels = key.split(".");
  if (key.length > 200 || !labels.every((label) => /^[a-z0-9-]{1,63}$/.test(label))) return false;
  try {
    const url = new URL(schoolAddress(key));
    return url.protocol === "https:" && (url.hostname === key + "." + PLATFORM_HOST ||
      (PORTAL_KEYS.includes(key) && url.hostname === PLATFORM_HOST));
  } catch {
    return false;
  }
}

function setupError(text) {
  let line = byId("setup-error");
  if (!text) {
    line?.remove();
    return;
  }
  if (!line) {
    line = document.createElement("div");
    line.id = "setup-error";
    line.setAttribute("role", "alert");
    line.style.color = ERROR_COLOUR;
    line.style.fontSize = "0.9rem";
    line.style.marginBottom = "1rem";
    byId("connect-btn").before(line);
  }
  line.textContent = text;
}

function navigateTo(address) {
  console.log("Navigating to:", address);
  window.location.href = address;
}

function showConnecting(text) {
  hide("setup-screen");
  show("loader-screen");
  setStatus(text);
  setTimeout(() => show("redirect-fallback"), DELAY_MS);
}

function showOffline(key) {
  hide("setup-screen");
  show("loader-screen");
  show("redirect-fallback");
  setStatus("You are offline. " + key + " will open when the network is back.");
}

async function connectToSchool() {
  const key = byId("school-key-input").value.trim().toLowerCase();
  if (!key) return;
  if (!isValidSchoolKey(key)) {
    setupError(INVALID_KEY_TEXT);
    return;
  }
  setupError(null);
  await saveSetting("school_key", key);
  targetAddress = schoolAddress(key);
  showConnecting("Connecting to " + key + "...");
  if (!isOnline()) showOffline(key);
  else navigateTo(targetAddress);
}

async function connectToPlatform() {
  await saveSetting("school_key", "platform");
  targetAddress = PORTAL_ADDRESS;
  showConnecting("Connecting to Platform...");
  if (!isOnline()) showOffline("platform");
  else navigateTo(targetAddress);
}

async function changeSchool(event) {
  event.preventDefault();
  await removeSetting("school_key");
  window.location.reload();
}

function attachHandlers() {
  byId("connect-btn").addEventListener("click", connectToSchool);
  byId("platform-btn").addEventListener("click", connectToPlatform);
  byId("manual-redirect-btn").addEventListener("click", () => {
    if (targetAddress) navigateTo(targetAddress);
  });
  byId("reset-school-link").addEventListener("click", changeSchool);
  window.addEventListener("online", () => {
    if (!targetAddress) return;
    showConnecting("Network restored. Opening Vatuno...");
    navigateTo(targetAddress);
  });
}

async function initConnectionScreen() {
  targetAddress = "";
  try {
    // A stored key that breaks the rule counts as none; it stays in the file
    // until the user connects again.
    const stored = await getSetting("school_key");
    const key = isValidSchoolKey(stored) ? stored : null;
    if (key) {
      setStatus("Preparing to connect to " + key + "...");
      targetAddress = schoolAddress(key);
      if (!isOnline()) {
        showOffline(key);
      } else {
        navigateTo(targetAddress);
        setTimeout(() => {
          setStatus("Connecting to " + key + "...");
          show("redirect-fallback");
        }, DELAY_MS);
      }
    } else {
      hide("loader-screen");
      show("setup-screen");
    }
  } catch (error) {
    showStatusError(["Initialization Error: " + messageOf(error)]);
  }
  attachHandlers();
}

window.onerror = (message, source, lineno, colno, error) => {
  showStatusError(["Error: " + message, null, "at " + lineno + ":" + colno]);
  console.error("Global Error:", message, error);
  return false;
};

// The page's images hide themselves through inline error handlers, which the
// served content-security policy does not run; hide failed images here.
function hideBrokenImages() {
  for (const image of document.images || []) {
    if (image.complete && image.naturalWidth === 0) {
      image.style.display = "none";
    } else {
      image.addEventListener("error", () => {
        image.style.display = "none";
      });
    }
  }
}

function start() {
  hideBrokenImages();
  initConnectionScreen();
}

if (document.readyState !== "loading") {
  start();
} else {
  document.addEventListener("DOMContentLoaded", start);
}
