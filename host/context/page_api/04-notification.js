// Notifications, on the shell's page API object when it exists.
(function () {
  "use strict";
  const api = window.__PARLIX__;
  if (!api) return;
  const invoke = api.core.invoke;
  const comando = (nome) => (args) => invoke("plugin:notification|" + nome, args);
  api.notification = Object.freeze({
    isPermissionGranted: comando("is_permission_granted"),
    requestPermission: comando("request_permission"),
    sendNotification: (options) =>
      invoke("plugin:notification|notify", { options: typeof options === "string" ? { title: options } : options }),
    registerActionTypes: (types) => invoke("plugin:notification|register_action_types", { types }),
    pending: comando("get_pending"),
    cancel: (notifications) => invoke("plugin:notification|cancel", { notifications }),
    cancelAll: comando("cancel_all"),
    active: comando("get_active"),
    removeActive: (notifications) => invoke("plugin:notification|remove_active", { notifications }),
    removeAllActive: comando("remove_all_active"),
    createChannel: (channel) => invoke("plugin:notification|create_channel", channel),
    removeChannel: (id) => invoke("plugin:notification|delete_channel", { id }),
    channels: comando("list_channels"),
  });
})();
