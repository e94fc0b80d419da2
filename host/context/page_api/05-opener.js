// The system opener, on the shell's page API object when it exists.
(function () {
  "use strict";
  const api = window.__PARLIX__;
  if (!api) return;
  const invoke = api.core.invoke;
  api.opener = Object.freeze({
    openPath: (path, openWith) => invoke("plugin:opener|open_path", { path, with: openWith }),
    openUrl: (url, openWith) => invoke("plugin:opener|open_url", { url, with: openWith }),
    revealItemInDir: (path) => invoke("plugin:opener|reveal_item_in_dir", { path }),
  });
})();
