// Deep links, on the shell's page API object when it exists.
(function () {
  "use strict";
  const api = window.__PARLIX__;
  if (!api) return;
  const invoke = api.core.invoke;
  api.deepLink = Object.freeze({
    getCurrent: () => invoke("plugin:deep-link|get_current"),
    register: (protocol) => invoke("plugin:deep-link|register", { protocol }),
    unregister: (protocol) => invoke("plugin:deep-link|unregister", { protocol }),
    isRegistered: (protocol) => invoke("plugin:deep-link|is_registered", { protocol }),
    onOpenUrl: (handler) => api.event.listen("deep-link://new-url", (evento) => handler(evento.payload)),
  });
})();
