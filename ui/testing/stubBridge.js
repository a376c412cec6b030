// A scripted stand-in for the native bridge object `window.dorvelNative`.
// It has the same surface, records every call, and answers as scripted.
//
// The function is self-contained (it closes over nothing of this module) so the
// browser tests can inject its source text into a page before the page's own
// scripts run; Vitest imports it directly.
//
// Response specs, per command name (scripted with `respond` or `config.responses`):
//   { value }            resolve with value
//   { error }            reject with the error text
//   { delayMs, ... }     answer after a delay
//   { hold: true }       keep the call pending until `release(name, spec)`
// A list of specs answers successive calls in order; the last one repeats.
// A function (Vitest only) receives the call's arguments and returns a spec.
// Unscripted commands answer null.
export function createStubBridge(config) {
  config = config || {};
  const calls = [];
  const responses = new Map(Object.entries(config.responses || {}));
  const listeners = new Map();
  const shortcutHandlers = new Map();
  const movedHandlers = new Set();
  const focusHandlers = new Set();
  const held = new Map();
  const updaterProgress = { handler: null };
  const label = config.label || "main";
  const monitors = config.monitors || [
    {
      name: "Screen 1",
      position: { x: 0, y: 0 },
      size: { width: 1920, height: 1080 },
      workArea: { position: { x: 0, y: 0 }, size: { width: 1920, height: 1050 } },
      scaleFactor: 1,
    },
  ];
  const state = {
    cursor: config.cursor || { x: 100, y: 100 },
    windowPosition: config.windowPosition || { x: 700, y: 834 },
    windowSize: config.windowSize || { width: 520, height: 96 },
    windowLabels: config.windowLabels || ["main", "voice-meter"],
  };

  function record(kind, name, args) {
    calls.push({ kind: kind, name: name, args: args === undefined ? null : args });
  }

  function nextSpec(key, args) {
    let spec = responses.get(key);
    if (Array.isArray(spec)) {
      const list = spec;
      spec = list.length > 1 ? list.shift() : list[0];
    }
    if (typeof spec === "function") spec = spec(args);
    return spec;
  }

  function settle(spec, resolve, reject) {
    if (spec && Object.prototype.hasOwnProperty.call(spec, "error")) reject(spec.error);
    else resolve(spec && Object.prototype.hasOwnProperty.call(spec, "value") ? spec.value : null);
  }

  function answer(key, args, fallback) {
    const spec = nextSpec(key, args);
    return new Promise(function (resolve, reject) {
      if (spec === undefined) {
        resolve(fallback === undefined ? null : fallback);
        return;
      }
      if (spec && spec.hold) {
        if (!held.has(key)) held.set(key, []);
        held.get(key).push({ resolve: resolve, reject: reject });
        return;
      }
      if (spec && spec.delayMs) setTimeout(function () { settle(spec, resolve, reject); }, spec.delayMs);
      else settle(spec, resolve, reject);
    });
  }

  function addListener(map, key, handler) {
    if (!map.has(key)) map.set(key, new Set());
    map.get(key).add(handler);
    return function () { map.get(key).delete(handler); };
  }

  const windowDefaults = {
    outerPosition: function () { return state.windowPosition; },
    innerPosition: function () { return state.windowPosition; },
    outerSize: function () { return state.windowSize; },
    innerSize: function () { return state.windowSize; },
    list: function () { return state.windowLabels; },
    scaleFactor: function () { return 1; },
  };
  const refusedWindowOps = ["setSize", "setFocus", "close", "startDragging", "setTitle"];

  const bridge = {
    invoke: function (command, args) {
      record("invoke", command, args === undefined ? {} : args);
      return answer(command, args);
    },
    listen: function (event, handler) {
      record("listen", event);
      return answer("listen:" + event, event).then(function () {
        return addListener(listeners, event, handler);
      });
    },
    emit: function (event, payload) {
      record("emit", event, { payload: payload === undefined ? null : payload });
      return answer("emit:" + event, payload);
    },
    emitTo: function (target, event, payload) {
      record("emitTo", event, { target: target, payload: payload === undefined ? null : payload });
      return answer("emitTo:" + event, payload);
    },
    window: {
      label: label,
      call: function (target, op, args) {
        record("window", op, { label: target, args: args === undefined ? null : args });
        if (refusedWindowOps.indexOf(op) >= 0) return Promise.reject("Window operation " + op + " is not permitted");
        if (op === "setPosition" && (target === null || target === label)) {
          state.windowPosition = { x: args.x, y: args.y };
        }
        if (op === "setHeight" && (target === null || target === label)) {
          state.windowSize = { width: state.windowSize.width, height: args.height };
        }
        const fallback = windowDefaults[op] ? windowDefaults[op]() : null;
        return answer("window:" + op, args, fallback);
      },
      onMoved: function (handler) {
        record("window", "onMoved");
        movedHandlers.add(handler);
        return Promise.resolve(function () { movedHandlers.delete(handler); });
      },
      onFocusChanged: function (handler) {
        record("window", "onFocusChanged");
        focusHandlers.add(handler);
        return Promise.resolve(function () { focusHandlers.delete(handler); });
      },
    },
    monitors: {
      primary: function () {
        record("monitors", "primary");
        return answer("monitors:primary", null, monitors[0] || null);
      },
      all: function () {
        record("monitors", "all");
        return answer("monitors:all", null, monitors);
      },
      at: function (x, y) {
        record("monitors", "at", { x: x, y: y });
        return answer("monitors:at", null, null);
      },
      cursorPosition: function () {
        record("monitors", "cursorPosition");
        return answer("monitors:cursorPosition", null, state.cursor);
      },
    },
    app: {
      name: function () { record("app", "name"); return answer("app:name", null, "Dorvel"); },
      version: function () { record("app", "version"); return answer("app:version", null, config.version || "0.1.0"); },
      identifier: function () { record("app", "identifier"); return answer("app:identifier", null, "app.dorvel"); },
    },
    shortcuts: {
      register: function (accelerator, handler) {
        record("shortcut", "register", { accelerator: accelerator });
        return answer("shortcut:register:" + accelerator, accelerator).then(function () {
          shortcutHandlers.set(accelerator, handler);
        });
      },
      unregister: function (accelerator) {
        record("shortcut", "unregister", { accelerator: accelerator });
        shortcutHandlers.delete(accelerator);
        return answer("shortcut:unregister:" + accelerator, accelerator);
      },
      isRegistered: function (accelerator) {
        record("shortcut", "isRegistered", { accelerator: accelerator });
        return Promise.resolve(shortcutHandlers.has(accelerator));
      },
    },
    process: {
      restart: function () { record("process", "restart"); return answer("process:restart", null, null); },
    },
    updater: {
      check: function () { record("updater", "check"); return answer("updater:check", null, null); },
      downloadAndInstall: function (onEvent) {
        record("updater", "downloadAndInstall");
        updaterProgress.handler = onEvent;
        return answer("updater:downloadAndInstall", null, null);
      },
    },
    productOrigin: config.productOrigin === undefined ? null : config.productOrigin,
  };

  const control = {
    calls: calls,
    /** Scripts the answers of a command (or of "window:op", "monitors:op", "app:op", ...). */
    respond: function (key, spec) { responses.set(key, spec); },
    /** Answers the oldest held call of a command. */
    release: function (key, spec) {
      const queue = held.get(key) || [];
      const pending = queue.shift();
      if (!pending) throw new Error("No held call of " + key);
      settle(spec, pending.resolve, pending.reject);
    },
    heldCount: function (key) { return (held.get(key) || []).length; },
    /** Delivers an event to the page's listeners, as the native side would. */
    fire: function (event, payload) {
      (listeners.get(event) || new Set()).forEach(function (handler) { handler(payload === undefined ? null : payload); });
    },
    listenerCount: function (event) { return (listeners.get(event) || new Set()).size; },
    /** Presses a registered global shortcut; returns false when it is not registered. */
    press: function (accelerator, pressState) {
      const handler = shortcutHandlers.get(accelerator);
      if (!handler) return false;
      handler(pressState || "Pressed");
      return true;
    },
    isRegistered: function (accelerator) { return shortcutHandlers.has(accelerator); },
    /** Reports download progress to the running downloadAndInstall call. */
    updaterEvent: function (event) {
      if (!updaterProgress.handler) throw new Error("No download is running");
      updaterProgress.handler(event);
    },
    moveWindow: function (position) {
      state.windowPosition = position;
      movedHandlers.forEach(function (handler) { handler(position); });
    },
    setFocus: function (focused) { focusHandlers.forEach(function (handler) { handler(focused); }); },
    setCursor: function (position) { state.cursor = position; },
    /** Every call so far, in the order made. */
    log: function () { return calls.slice(); },
    callsOf: function (kind, name) {
      return calls.filter(function (entry) { return entry.kind === kind && (name === undefined || entry.name === name); });
    },
    commands: function () {
      return calls.filter(function (entry) { return entry.kind === "invoke"; }).map(function (entry) { return entry.name; });
    },
    reset: function () { calls.length = 0; },
  };

  return { bridge: bridge, control: control };
}
