#include "platform/linux/shell/bridge_script.hpp"

#include "core/json.hpp"

namespace dorvel::shell {

namespace {
// Kept as plain ES2017 so that it runs before any page script, whatever the
// page itself is built for.
constexpr const char* kBridgeBody = R"JS(
  "use strict";
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.dorvel;
  if (!channel || window.dorvelNative) return;
  let nextId = 1;
  const pending = new Map();
  const eventHandlers = new Map();
  const windowHandlers = { moved: new Set(), focus: new Set() };
  const shortcutHandlers = new Map();

  function send(kind, fields, onEvent) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      // The id and the token lead, so the core can still read them (and
      // answer) when something later in the message cannot be parsed.
      const head = { id: id, kind: kind, token: TOKEN };
      const message = Object.assign({}, head, fields, head);
      let text;
      try {
        text = JSON.stringify(message);
      } catch (error) {
        reject(String(error));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject, onEvent: onEvent });
      channel.postMessage(text);
    });
  }
  function orNull(value) { return value === undefined ? null : value; }
  function safely(handler, value) {
    try { handler(value); } catch (error) { console.error(error); }
  }
  function subscribe(set, handler) {
    const entry = (value) => handler(value);
    set.add(entry);
    return Promise.resolve(() => { set.delete(entry); });
  }

  function receive(message) {
    if (!message || typeof message !== "object") return;
    if (message.type === "reply") {
      const waiter = pending.get(message.id);
      if (!waiter) return;
      pending.delete(message.id);
      if (message.ok) waiter.resolve(message.value); else waiter.reject(String(message.error));
    } else if (message.type === "event") {
      const set = eventHandlers.get(message.event);
      if (set) for (const handler of Array.from(set)) safely(handler, message.payload);
    } else if (message.type === "shortcut") {
      const handler = shortcutHandlers.get(message.accelerator);
      if (handler) safely(handler, message.state);
    } else if (message.type === "updater") {
      const waiter = pending.get(message.id);
      if (waiter && waiter.onEvent) safely(waiter.onEvent, message.event);
    } else if (message.type === "window") {
      const set = windowHandlers[message.event];
      if (set) for (const handler of Array.from(set)) safely(handler, message.payload);
    }
  }
  Object.defineProperty(window, "__dorvelReceive", { value: receive });

  const native = {
    invoke: (command, args) => send("invoke", { command: command, args: orNull(args) }),
    listen: (event, handler) => {
      let set = eventHandlers.get(event);
      if (!set) { set = new Set(); eventHandlers.set(event, set); }
      return subscribe(set, handler);
    },
    emit: (event, payload) => send("emit", { event: event, payload: orNull(payload) }).then(() => undefined),
    emitTo: (label, event, payload) =>
      send("emit", { target: label, event: event, payload: orNull(payload) }).then(() => undefined),
    window: Object.freeze({
      label: LABEL,
      call: (label, op, args) => send("window", { label: orNull(label), op: op, args: orNull(args) }),
      onMoved: (handler) => subscribe(windowHandlers.moved, handler),
      onFocusChanged: (handler) => subscribe(windowHandlers.focus, handler),
    }),
    monitors: Object.freeze({
      primary: () => send("monitors", { op: "primary" }),
      all: () => send("monitors", { op: "all" }),
      at: (x, y) => send("monitors", { op: "at", x: x, y: y }),
      cursorPosition: () => send("monitors", { op: "cursorPosition" }),
    }),
    app: Object.freeze({
      name: () => send("app", { op: "name" }),
      version: () => send("app", { op: "version" }),
      identifier: () => send("app", { op: "identifier" }),
    }),
    shortcuts: Object.freeze({
      register: (accelerator, handler) => {
        // Installed first: the key may fire before the reply arrives.
        const previous = shortcutHandlers.get(accelerator);
        shortcutHandlers.set(accelerator, handler);
        return send("shortcut", { op: "register", accelerator: accelerator }).then(
          () => undefined,
          (error) => {
            if (previous) shortcutHandlers.set(accelerator, previous); else shortcutHandlers.delete(accelerator);
            throw error;
          });
      },
      unregister: (accelerator) =>
        send("shortcut", { op: "unregister", accelerator: accelerator }).then(() => {
          shortcutHandlers.delete(accelerator);
        }),
      isRegistered: (accelerator) => send("shortcut", { op: "isRegistered", accelerator: accelerator }),
    }),
    process: Object.freeze({ restart: () => send("process", { op: "restart" }).then(() => undefined) }),
    updater: Object.freeze({
      check: () => send("updater", { op: "check" }),
      downloadAndInstall: (onEvent) =>
        send("updater", { op: "downloadAndInstall" }, typeof onEvent === "function" ? onEvent : null)
          .then(() => undefined),
    }),
    productOrigin: PRODUCT_ORIGIN,
  };
  Object.defineProperty(window, "dorvelNative", { value: Object.freeze(native), enumerable: true });
)JS";
}  // namespace

// The body does nothing when the message handler is absent or window.dorvelNative exists, so a
// second run keeps the first one's state. In send, `head` is merged twice: the first copy fixes
// the key order, the second restores any value a field has overwritten. A first call of app.name()
// thus posts id 1, kind "app" and the token, then op "name". Events nobody has listened to are
// held per name: of 20 sent early, the last 16 reach the first listener, and a 33rd waiting name
// is dropped. Once a name has been listened to, its events are no longer held, even after
// unlisten.
std::string bridge_script(std::string_view label, std::string_view token, std::string_view product_origin) {
  // An empty origin becomes the literal null, so a page reads productOrigin as null and can test
  // for it, rather than getting an empty string. A given origin is quoted by dump() like the label
  // and the token.
  Json origin = product_origin.empty() ? Json(nullptr) : Json(product_origin);
  // dump() writes each value as a quoted and escaped literal, so a quotation mark in a label
  // cannot end the string early. The constants have to come before the body and keep these names,
  // since the body reads LABEL and PRODUCT_ORIGIN while it builds the object and TOKEN at each
  // send. The wrapping function keeps them out of the page's globals and is what the early
  // `return` in the body leaves. The reply to a request removes its entry from `pending`, so
  // updater progress has to be delivered before the reply; anything later with that id is ignored.
  return "(function () {\n  const LABEL = " + Json(label).dump() + ";\n  const TOKEN = " + Json(token).dump() +
         ";\n  const PRODUCT_ORIGIN = " + origin.dump() + ";\n" + kBridgeBody + "})();\n";
}

}  // namespace dorvel::shell
