// The shell's page API, injected into the top frame of every webview before the page runs.
// `window.__PARLIX__` offers the shell's built-in commands as "plugin:<module>|<command>"
// calls; `window.__PARLIX_INTERNI__.invoke` is the bridge the page uses for host commands.
// The shell replaces the key placeholder below with the per-launch invocation key; it stays
// inside this closure so that no other script can read it from a global, nor from anything
// the bridge hands to the engine.
(function () {
  "use strict";
  const KEY = "__PARLIX_INVOKE_KEY__";
  // Taken now, before any page script runs. The bridge's request and the handling of its reply
  // call only these originals, so that nothing a page script changes later (globals, getters
  // and setters on prototypes, Promise.prototype.then) sees the key or the reply.
  const legato = (f) => Function.prototype.call.bind(f);
  const fetchOriginale = window.fetch.bind(window);
  const poi = legato(Promise.prototype.then);
  const testoDi = legato(Response.prototype.text);
  const statoDi = legato(Object.getOwnPropertyDescriptor(Response.prototype, "status").get);
  const definisci = Object.defineProperty;
  const analizza = JSON.parse;
  const serializza = JSON.stringify;
  const codifica = encodeURIComponent;
  const Promessa = Promise;
  // A fetch resolves its promise with the Response, and resolving looks up "then" on it. Found
  // here, fixed, the lookup stops before Object.prototype, where a getter planted by a page
  // script would be handed the bridge's reply.
  definisci(Response.prototype, "then", { __proto__: null, value: undefined });

  function leggi(testo) {
    try {
      return analizza(testo);
    } catch {
      return testo;
    }
  }

  // Reactions on a native promise through the original `then`. An own "constructor" of
  // undefined keeps its species lookup away from Promise.prototype.constructor and
  // Promise[Symbol.species], through which a page script could see the promise or take what the
  // reactions return.
  function quando(promessa, riuscita, fallita) {
    definisci(promessa, "constructor", { __proto__: null, value: undefined });
    poi(promessa, riuscita, fallita);
  }

  // The longest body that each command takes, and the host's answer to a longer one: the shell
  // writes its own limits over the text below, quotes and all, as
  // {comune: {byte, oltre}, comandi: {<name>: {byte, oltre}}}. Without them nothing is held back.
  const LIMITI = "__PARLIX_LIMITI_CORPO__";
  const proprio = legato(Object.prototype.hasOwnProperty);
  const nonAscii = /[^\0-\x7f]+/g;
  const cerca = legato(RegExp.prototype.exec);
  const unitaDi = legato(String.prototype.charCodeAt);

  function limiteDi(nome) {
    if (typeof LIMITI !== "object") return null;
    return proprio(LIMITI.comandi, nome) ? LIMITI.comandi[nome] : LIMITI.comune;
  }

  // Whether the body, in UTF-8 as it is sent, passes `limite`. UTF-8 takes at most three bytes
  // per UTF-16 unit, so only a body near the limit is counted; its ASCII (all of an attachment's
  // Base64) costs one scan.
  function oltreIlLimite(corpo, limite) {
    if (!(corpo.length * 3 > limite)) return false;
    if (corpo.length > limite) return true;
    let byte = corpo.length;
    nonAscii.lastIndex = 0;
    for (let tratto; (tratto = cerca(nonAscii, corpo)) !== null; ) {
      const testo = tratto[0];
      for (let i = 0; i < testo.length; i++) {
        const unita = unitaDi(testo, i);
        // Up to U+07FF, and each half of a surrogate pair, one byte more; the rest two.
        byte += unita < 0x800 || (unita & 0xf800) === 0xd800 ? 1 : 2;
      }
    }
    return byte > limite;
  }

  // One POST per command to the IPC scheme; the reply body is JSON: the value when the status
  // is 200, otherwise the error (a bare string for host errors).
  function invoke(cmd, args) {
    const corpo = serializza(args ?? {});
    return new Promessa((risolvi, rifiuta) => {
      // The name once, as the address carries it and the host reads it.
      const nome = `${cmd}`;
      const limite = limiteDi(nome);
      // Refused here, unsent, with the host's own answer.
      if (limite && oltreIlLimite(corpo, limite.byte)) return rifiuta(limite.oltre);
      // Options and headers without a prototype: the members that fetch reads and they lack
      // (signal, mode, Symbol.iterator, ...) are not looked up where a page script can plant
      // a getter that would see them.
      const intestazioni = { __proto__: null, "Content-Type": "application/json", "X-Parlix-Invoke-Key": KEY };
      const opzioni = { __proto__: null, method: "POST", headers: intestazioni, body: corpo };
      quando(
        fetchOriginale("ipc://localhost/" + codifica(nome), opzioni),
        (risposta) => {
          const stato = statoDi(risposta);
          quando(
            testoDi(risposta),
            (testo) => {
              if (stato !== 200) return rifiuta(leggi(testo));
              try {
                risolvi(analizza(testo));
              } catch (errore) {
                rifiuta(errore);
              }
            },
            rifiuta,
          );
        },
        rifiuta,
      );
    });
  }

  Object.defineProperty(window, "__PARLIX_INTERNI__", {
    value: Object.freeze({ invoke }),
    writable: false,
    enumerable: false,
    configurable: false,
  });

  // Page-side callbacks that the host can reach by id (events, menu and tray handlers).
  const callbacks = new Map();
  let prossimoCallback = 1;
  function transformCallback(fn, once = false) {
    const id = prossimoCallback++;
    callbacks.set(id, (payload) => {
      if (once) callbacks.delete(id);
      return fn(payload);
    });
    return id;
  }
  function runCallback(id, payload) {
    const fn = callbacks.get(id);
    if (fn) fn(payload);
  }
  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  // Test hook: replaces the transport of __PARLIX__ (never the internal bridge).
  let mock = null;
  const chiama = (cmd, args) => (mock ? Promise.resolve().then(() => mock(cmd, args)) : invoke(cmd, args));

  const camel = (nome) => nome.replace(/_([a-z])/g, (_, c) => c.toUpperCase());
  // One thin wrapper per command: module.someCommand(args) -> "plugin:<module>|some_command".
  function modulo(nome, comandi) {
    const oggetto = {};
    for (const comando of comandi) {
      oggetto[camel(comando)] = (args) => chiama("plugin:" + nome + "|" + comando, args);
    }
    return Object.freeze(oggetto);
  }

  const event = {
    listen(evento, handler, opzioni) {
      const id = transformCallback(handler);
      return chiama("plugin:event|listen", { event: evento, target: opzioni?.target, handler: id }).then(
        (eventId) => () => {
          unregisterCallback(id);
          return chiama("plugin:event|unlisten", { event: evento, eventId });
        },
      );
    },
    emit: (evento, payload) => chiama("plugin:event|emit", { event: evento, payload }),
    emitTo: (target, evento, payload) => chiama("plugin:event|emit_to", { target, event: evento, payload }),
  };

  const app = modulo("app", [
    "version",
    "name",
    "shell_version",
    "identifier",
    "bundle_type",
    "supports_multiple_windows",
    "register_listener",
    "remove_listener",
  ]);
  const path = modulo("path", [
    "resolve_directory",
    "resolve",
    "normalize",
    "join",
    "dirname",
    "extname",
    "basename",
    "is_absolute",
  ]);
  const windowApi = modulo("window", [
    "get_all_windows",
    "scale_factor",
    "inner_position",
    "outer_position",
    "inner_size",
    "outer_size",
    "is_fullscreen",
    "is_minimized",
    "is_maximized",
    "is_focused",
    "is_decorated",
    "is_resizable",
    "is_maximizable",
    "is_minimizable",
    "is_closable",
    "is_visible",
    "is_enabled",
    "is_always_on_top",
    "title",
    "theme",
    "current_monitor",
    "primary_monitor",
    "monitor_from_point",
    "available_monitors",
    "cursor_position",
    "internal_toggle_maximize",
    "activity_name",
    "scene_identifier",
    "show",
    "hide",
    "close",
    "set_title",
    "set_focus",
    "minimize",
    "unminimize",
  ]);
  const webview = modulo("webview", [
    "get_all_webviews",
    "webview_position",
    "webview_size",
    "internal_toggle_devtools",
    "print",
  ]);
  const menu = modulo("menu", [
    "new",
    "append",
    "prepend",
    "insert",
    "remove",
    "remove_at",
    "items",
    "get",
    "popup",
    "create_default",
    "set_as_app_menu",
    "set_as_window_menu",
    "set_as_help_menu_for_nsapp",
    "set_as_windows_menu_for_nsapp",
    "text",
    "set_text",
    "is_enabled",
    "set_enabled",
    "set_accelerator",
    "is_checked",
    "set_checked",
    "set_icon",
  ]);
  const tray = modulo("tray", [
    "new",
    "get_by_id",
    "remove_by_id",
    "set_icon",
    "set_menu",
    "set_tooltip",
    "set_title",
    "set_visible",
    "set_temp_dir_path",
    "set_icon_as_template",
    "set_icon_with_as_template",
    "set_show_menu_on_left_click",
  ]);
  const image = modulo("image", ["new", "from_bytes", "from_path", "rgba", "size"]);
  const resources = modulo("resources", ["close"]);

  // Screen units: plain conversions, no command involved.
  const dpi = Object.freeze({
    LogicalSize: class {
      constructor(width, height) {
        Object.assign(this, { type: "Logical", width, height });
      }
      toPhysical(scala) {
        return new dpi.PhysicalSize(this.width * scala, this.height * scala);
      }
    },
    PhysicalSize: class {
      constructor(width, height) {
        Object.assign(this, { type: "Physical", width, height });
      }
      toLogical(scala) {
        return new dpi.LogicalSize(this.width / scala, this.height / scala);
      }
    },
    LogicalPosition: class {
      constructor(x, y) {
        Object.assign(this, { type: "Logical", x, y });
      }
    },
    PhysicalPosition: class {
      constructor(x, y) {
        Object.assign(this, { type: "Physical", x, y });
      }
    },
  });

  const mocks = Object.freeze({
    mockIPC(handler) {
      mock = handler;
    },
    clearMocks() {
      mock = null;
    },
  });

  const api = {
    core: Object.freeze({ invoke: chiama, transformCallback, runCallback, unregisterCallback }),
    app,
    event: Object.freeze(event),
    path,
    window: windowApi,
    webview,
    webviewWindow: Object.freeze({ ...windowApi, ...webview }),
    menu,
    tray,
    image,
    resources,
    dpi,
    mocks,
  };
  Object.defineProperty(window, "__PARLIX__", { value: api, writable: false, enumerable: false, configurable: false });
})();
