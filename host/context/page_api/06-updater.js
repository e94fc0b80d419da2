// The updater, on the shell's page API object when it exists.
(function () {
  "use strict";
  const api = window.__PARLIX__;
  if (!api) return;
  const invoke = api.core.invoke;
  api.updater = Object.freeze({
    check: (options) => invoke("plugin:updater|check", options ?? {}),
    download: (rid, onEvent) => invoke("plugin:updater|download", { rid, onEvent: idEvento(onEvent) }),
    install: (rid) => invoke("plugin:updater|install", { rid }),
    downloadAndInstall: (rid, onEvent) =>
      invoke("plugin:updater|download_and_install", { rid, onEvent: idEvento(onEvent) }),
  });
  function idEvento(onEvent) {
    return typeof onEvent === "function" ? api.core.transformCallback(onEvent) : undefined;
  }
})();
