// Launch at login, on the shell's page API object when it exists.
(function () {
  "use strict";
  const api = window.__PARLIX__;
  if (!api) return;
  const invoke = api.core.invoke;
  api.autostart = Object.freeze({
    enable: () => invoke("plugin:autostart|enable"),
    disable: () => invoke("plugin:autostart|disable"),
    isEnabled: () => invoke("plugin:autostart|is_enabled"),
  });
})();
