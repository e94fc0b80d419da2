// What the host may do with the WebKitGTK view itself. WebKitGTK has no delegate into which a
// WebCrypto master-key answer can be added; the background preferences exist as runtime
// features of WebKitSettings (WebKitGTK 2.42 and later).
#include "services_gtk.hpp"

namespace parlix::shell::gtk {

namespace {

const char* feature_name(BackgroundPreference preference) {
  switch (preference) {
    case BackgroundPreference::PageVisibilityBasedProcessSuppression:
      return "PageVisibilityBasedProcessSuppression";
    case BackgroundPreference::HiddenPageDomTimerThrottling:
      return "HiddenPageDOMTimerThrottling";
    case BackgroundPreference::HiddenPageDomTimerThrottlingAutoIncreases:
      return "HiddenPageDOMTimerThrottlingAutoIncreases";
  }
  return "";
}

// The feature of that name, or null. The list is owned by the caller.
WebKitFeature* find_feature(WebKitFeatureList* list, const char* name) {
  for (gsize i = 0; i < webkit_feature_list_get_length(list); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(list, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), name) == 0) return feature;
  }
  return nullptr;
}

}  // namespace

// decide-policy is the webview's navigation delegate.
bool GtkNativeWebview::has_navigation_delegate() {
  return view_ != nullptr;
}

bool GtkNativeWebview::add_master_key_method(std::function<std::vector<std::uint8_t>()>) {
  return false;
}

void GtkNativeWebview::reassign_navigation_delegate() {}

bool GtkNativeWebview::has_preferences() {
  return view_ && webkit_web_view_get_settings(view_) != nullptr;
}

bool GtkNativeWebview::responds_to(BackgroundPreference preference) {
  WebKitFeatureList* list = webkit_settings_get_all_features();
  bool found = find_feature(list, feature_name(preference)) != nullptr;
  webkit_feature_list_unref(list);
  return found;
}

void GtkNativeWebview::disable(BackgroundPreference preference) {
  WebKitSettings* settings = view_ ? webkit_web_view_get_settings(view_) : nullptr;
  if (!settings) return;
  WebKitFeatureList* list = webkit_settings_get_all_features();
  if (WebKitFeature* feature = find_feature(list, feature_name(preference)))
    webkit_settings_set_feature_enabled(settings, feature, FALSE);
  webkit_feature_list_unref(list);
}

}  // namespace parlix::shell::gtk
