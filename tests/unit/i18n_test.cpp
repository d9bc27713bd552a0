// Translation tables and lookup: key sets, placeholders, fixed texts, language choice.
#include "i18n.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace quorel {
namespace {

struct KeyGroup {
  const char* name;
  std::size_t count;
  std::vector<const char*> keys;  // last parts, joined to the group name with a dot
};

const std::vector<KeyGroup>& key_groups() {
  static const std::vector<KeyGroup> groups = {
    {"common", 11, {
      "ok", "cancel", "close", "retry", "notNeeded", "processing", "downloadFailed",
      "networkError", "unknownError", "operationFailed", "saveFailed"}},
    {"findbar", 2, {
      "prev", "next"}},
    {"edition", 2, {
      "pro", "subtitle"}},
    {"macMenu", 11, {
      "quit", "edit", "undo", "redo", "cut", "copy", "paste", "selectAll", "window", "minimize",
      "closeWindow"}},
    {"previewMenu", 28, {
      "openFile", "copy", "selectAll", "theme", "appearanceSettings", "typographySettings",
      "colorScheme", "singleLineBreak", "doubleLineBreak", "edit", "editWithBuiltIn",
      "editLive", "editWithExternal", "editLabel", "dualLabel", "externalLabel",
      "editorSettings", "export", "exportPdf", "print", "viewMindmap", "favorite", "unfavorite",
      "exportHtml", "about", "theme.system", "theme.light", "theme.dark"}},
    {"openFile", 3, {
      "title", "iconTitle", "iconFilter"}},
    {"exportHtml", 3, {
      "success", "failed", "madeWith"}},
    {"exportPdf", 2, {
      "success", "failed"}},
    {"editMode", 42, {
      "title", "downloadDesc", "downloadNow", "downloading", "downloadFailed", "loadFailed",
      "editorNotLoaded", "saveFailed", "assetSaveFailed", "save", "exit", "enterMode",
      "exitMode", "swapPanes", "insertSnippet", "saved", "statusLines", "statusChars",
      "shortcutsTitle", "shortcutBold", "shortcutItalic", "shortcutUnderline", "shortcutStrike",
      "shortcutList", "shortcutTable", "shortcutLink", "shortcutImage", "shortcutPaste",
      "shortcutSave", "shortcutSnippet", "shortcutEnter", "shortcutSoftBreak", "shortcutExit",
      "moreTips", "conflictTitle", "conflictText", "conflictKeepMine", "conflictTakeFile",
      "conflictSeeBoth", "conflictMine", "conflictFile", "readFailedNoSave"}},
    {"liveEdit", 71, {
      "saved", "enter", "exit", "externalChange", "confirmOverwrite", "renderFailed",
      "gapInsert", "menu.insertLink", "menu.insertExternalLink", "menu.format", "menu.bold",
      "menu.italic", "menu.strikethrough", "menu.highlight", "menu.code", "menu.math",
      "menu.comment", "menu.clearFormat", "menu.paragraph", "menu.bulletList",
      "menu.orderedList", "menu.taskList", "menu.h1", "menu.h2", "menu.h3", "menu.h4",
      "menu.h5", "menu.h6", "menu.body", "menu.quote", "menu.insert", "menu.footnote",
      "menu.table", "menu.callout", "menu.hr", "menu.codeBlock", "menu.mathBlock", "menu.cut",
      "menu.copy", "menu.paste", "menu.pastePlain", "menu.selectAll", "menu.shortcuts",
      "menu.pasteFailed", "toolbar.heading", "toolbar.link", "toolbar.close", "toolbar.restore",
      "toolbar.hiddenHint", "table.addColRight", "table.addColLeft", "table.addRowBelow",
      "table.insertRowAbove", "table.moveRowUp", "table.copyRow", "table.deleteRow",
      "table.sortAsc", "table.sortDesc", "table.moveColLeft", "table.alignHeadLeft",
      "table.alignHeadCenter", "table.alignHeadRight", "table.alignHeadDefault",
      "table.alignLeft", "table.alignCenter", "table.alignRight", "table.copyCol",
      "table.deleteCol", "table.dragCol", "table.exportCsv", "table.csvCopied"}},
    {"previewBtn", 7, {
      "editSourceTooltip", "fileAssocTooltip", "boundTitle", "boundDesc", "unbind",
      "unboundTitle", "unboundDesc"}},
    {"about", 5, {
      "usage", "visitWebsite", "deviceId", "deviceIdCopyHint", "deviceIdCopied"}},
    {"feedback", 37, {
      "title", "contentPlaceholder", "contactPlaceholder", "submit", "submitting", "submitted",
      "myFeedback", "empty", "pending", "approved", "rejected", "reply", "me", "followup",
      "followupPlaceholder", "send", "sending", "emptyReply", "offline", "openWeb", "tooShort",
      "tooLong", "rateLimited", "duplicate", "deviceInfo", "attach", "attachHint",
      "attachTooMany", "attachTooLarge", "attachTotalTooLarge", "attachBadType",
      "attachReading", "notifyTitle", "notifyMine", "notifyGotIt", "type.feature", "type.bug"}},
    {"update", 11, {
      "checking", "available", "upToDate", "checkFailed", "downloading", "downloadFailed",
      "installNow", "installHint", "installing", "windowsInstallerOnly", "openDownloadPage"}},
    {"editorSettings", 7, {
      "title", "hint", "autoDetect", "notepad", "custom", "notInstalled", "getFailed"}},
    {"fontSettings", 8, {
      "title", "titleCode", "search", "preview", "previewCode", "default", "defaultCode",
      "getFailed"}},
    {"colorScheme", 12, {
      "title", "default", "github", "glacier", "neon", "mint", "lychee", "violet", "editorial",
      "forest", "sunset", "typewriter"}},
    {"zoom", 4, {
      "fontSize", "columnWidth", "tocGap", "tocFontSize"}},
    {"toc", 24, {
      "collapse", "expand", "collapseSection", "expandSection", "collapseAll", "expandAll",
      "title", "tabHistory", "tabFavorites", "tabFiles", "filesEmpty", "filesFailed", "filesUp",
      "filesLocate", "currentSession", "empty", "historyEmpty", "favoritesEmpty", "today",
      "yesterday", "dateLabel", "currentFile", "removeHistory", "clearThisDay"}},
    {"toast", 4, {
      "favorited", "unfavorited", "historyCleared", "linkNotFound"}},
    {"highlight", 12, {
      "codeDetected", "codeDesc", "preparing", "downloadEnable", "downloading",
      "downloadComplete", "scriptLoadFailed", "copy", "wrap", "unwrap", "lineno", "noLineno"}},
    {"mermaid", 14, {
      "detected", "desc", "downloadRender", "downloadComplete", "renderComplete", "open",
      "zoomIn", "zoomOut", "fit", "close", "wheelZoom", "dragPan", "dblToggle", "escClose"}},
    {"tableView", 5, {
      "open", "hint", "resize", "exportCsv", "exportCsvDone"}},
    {"photoPane", 1, {
      "open"}},
    {"mindmap", 11, {
      "hint", "empty", "downloadTitle", "downloadDesc", "downloadCredit", "downloadOk",
      "downloadCancel", "downloading", "downloadComplete", "downloadFailed", "retry"}},
    {"visedit", 14, {
      "btn", "title", "hint", "downloadTitle", "downloadDesc", "downloadCredit", "downloadOk",
      "downloadCancel", "downloading", "downloadFailed", "retry", "noFence", "engineFail",
      "sessionGone"}},
    {"katex", 9, {
      "detected", "desc", "connecting", "parsing", "serverError", "loadingEngine",
      "renderComplete", "downloadTimeout", "loadScriptFailed"}},
    {"settings", 41, {
      "title", "appSubtitle", "ctxMenu", "ctxMenuDesc", "detecting", "addCtxMenu",
      "removeCtxMenu", "installed", "notInstalled", "defaultAssoc", "defaultAssocDesc",
      "setDefault", "removeDefault", "isSet", "notSet", "usageMethod", "usageCtx", "usageCli",
      "ctxMenuAdded", "ctxMenuRemoved", "defaultSet", "actionFailed", "unbound", "language",
      "followSystem", "features", "historyToggle", "historyToggleDesc", "favoritesToggle",
      "favoritesToggleDesc", "filesToggle", "filesToggleDesc", "toggleSaved", "wordcountToggle",
      "wordcountToggleDesc", "appIcon", "appIconHint", "appIconChange", "appIconReset",
      "appIconApplied", "appIconInvalid"}},
    {"welcome", 19, {
      "title", "hero", "bound", "notBound", "statusBound", "statusUnbound", "setDefault",
      "guideSteps", "guideRefresh", "unbind", "tagline", "getStarted", "openFile", "feature1",
      "feature2", "feature3", "settings", "defaultSet", "unknownAction"}},
    {"serverMsg", 9, {
      "ctxMenuAdded", "ctxMenuRemoved", "defaultSet", "defaultRemoved", "unbound",
      "openEditorFailed", "readFileFailed", "saveConfigFailed", "stillDefault"}},
    {"cli", 34, {
      "usage", "usagePreview", "usageInstall", "usageUninstall", "usageSettings", "usageUnbind",
      "usageHelp", "envVars", "envPort", "envMdHtml", "envMdHtmlOutput", "examples",
      "fileNotExist", "windowsOnly", "ctxMenuWindowsOnly", "feedbackOffline", "autoBindSuccess",
      "autoBindFailed", "settingsTitle", "loading", "startupBanner", "fileLabel", "urlLabel",
      "closeToExit", "autoBound", "autoUnbound", "ctxMenuInstalled", "ctxMenuInstalledHint",
      "ctxMenuExplorerHint", "ctxMenuUninstalled", "ctxMenuDeletedFrom",
      "ctxMenuAllUninstalled", "ctxMenuNotFound", "windowsOnlyShort"}},
    {"titlebar", 5, {
      "minimize", "maximize", "restore", "close", "settings"}},
    {"settingsPanel", 39, {
      "title", "close", "appearance", "themeFollowSystem", "colorSchemeHint", "cornerStyle",
      "cornerRounded", "cornerSharp", "customCss", "customCssOpen", "customCssHint",
      "customCssVisual", "typography", "bodyFont", "codeFont", "codeFontHint", "chooseFont",
      "lineBreakOnHint", "lineBreakOffHint", "tocGap", "tocGapHint", "swapPanesHint",
      "codeLineno", "codeLinenoHint", "codeWrap", "codeWrapHint", "shortcuts", "scFind",
      "scZoomWheel", "scWidthWheel", "scEsc", "shortcutsNote", "scRecording", "scCustomTip",
      "scConflict", "general", "integration", "integrationHint", "integrationManage"}},
    {"cssStudio", 18, {
      "title", "light", "dark", "resetAll", "clearOne", "none", "hint", "bg", "text", "heading",
      "link", "preBg", "codeBg", "bqText", "bqBorder", "tblBorder", "thBg", "trAltBg"}},
    {"native", 5, {
      "webview2MissingTitle", "webview2MissingMsg", "webview2ManualInstall", "openWithQuorel",
      "markdownFile"}},
    {"render", 5, {
      "error", "failed", "engineFailed", "engineNotUtf8", "fileNotFound"}},
    {"wordcount", 2, {
      "count", "selected"}},
    {"editor", 2, {
      "cannotStartMdEditor", "cannotStartEditor"}},
    {"page", 9, {
      "footnoteBack", "wheel", "aboutCredit", "alertNote", "alertTip", "alertImportant", "alertWarning",
      "alertCaution", "libraryMissing"}},
  };
  return groups;
}

std::vector<std::string> expected_keys() {
  std::vector<std::string> keys;
  for (const auto& g : key_groups())
    for (const char* k : g.keys) keys.push_back(std::string(g.name) + "." + k);
  return keys;
}

// Placeholder names each key's callers pass; a name listed twice must appear twice.
const std::map<std::string, std::vector<std::string>>& expected_placeholders() {
  static const std::map<std::string, std::vector<std::string>> m = [] {
    std::map<std::string, std::vector<std::string>> r;
    for (const char* k :
         {"common.downloadFailed", "common.networkError", "common.saveFailed", "common.operationFailed",
          "exportHtml.failed", "exportPdf.failed", "update.downloadFailed", "editorSettings.getFailed",
          "fontSettings.getFailed", "highlight.scriptLoadFailed", "katex.loadScriptFailed",
          "settings.appIconInvalid", "settings.actionFailed", "cli.autoBindFailed", "render.failed",
          "render.engineNotUtf8", "serverMsg.openEditorFailed", "serverMsg.readFileFailed",
          "serverMsg.saveConfigFailed"})
      r[k] = {"msg"};
    for (const char* k : {"previewMenu.editLabel", "previewMenu.dualLabel", "previewMenu.externalLabel",
                          "liveEdit.enter", "liveEdit.exit"})
      r[k] = {"key"};
    r["exportHtml.success"] = {"path", "size"};
    for (const char* k : {"exportPdf.success", "cli.fileNotExist", "cli.fileLabel", "render.fileNotFound"})
      r[k] = {"path"};
    r["exportHtml.madeWith"] = {"link"};
    r["update.available"] = {"version"};
    r["update.downloading"] = {"percent", "received", "total"};
    r["editorSettings.hint"] = {"file", "file", "line", "line"};
    r["toc.dateLabel"] = {"day", "month"};
    r["toast.historyCleared"] = {"count"};
    r["about.usage"] = {"count"};
    r["katex.serverError"] = {"status"};
    r["cli.urlLabel"] = {"url"};
    r["native.webview2ManualInstall"] = {"url"};
    r["wordcount.count"] = {"n"};
    r["wordcount.selected"] = {"n"};
    r["about.deviceId"] = {"id"};
    r["welcome.unknownAction"] = {"action"};
    r["cli.ctxMenuDeletedFrom"] = {"id"};
    r["page.libraryMissing"] = {"name"};
    return r;
  }();
  return m;
}

struct FixedRow {
  const char* key;
  const char* zh;
  const char* en;
};

// Texts that other components and users rely on byte for byte.
const FixedRow kFixedRows[] = {
    {"common.operationFailed", "操作失败: {msg}", "Operation failed: {msg}"},
    {"cli.loading", "加载中...", "Loading..."},
    {"cli.autoBound", "✅ 已设置为 .md 文件默认打开程序", "Set as default .md handler"},
    {"cli.ctxMenuDeletedFrom", "✅ 已从 {id} 删除右键菜单", "Context menu removed from {id}"},
    {"cli.fileNotExist", "错误: 文件 '{path}' 不存在", "Error: file '{path}' does not exist"},
    {"native.openWithQuorel", "用 quorel 打开", "Open with quorel"},
    {"native.markdownFile", "Markdown 文件", "Markdown File"},
    {"serverMsg.saveConfigFailed", "保存配置失败: {msg}", "Failed to save config: {msg}"},
    {"serverMsg.unbound", "已解除绑定", "Unbound"},
    {"settings.toggleSaved", "设置已保存，新打开的窗口生效", "Saved. Applies to newly opened windows."},
    {"settings.actionFailed", "失败: {msg}", "Failed: {msg}"},
    {"render.engineNotUtf8", "渲染引擎输出非 UTF-8: {msg}", "Engine output is not UTF-8: {msg}"},
    {"about.usage", "已使用 {count} 次", "Opened {count} times"},
    {"welcome.unknownAction", "未知操作: {action}", "Unknown action: {action}"},
};

std::map<std::string, std::string> current_table() {
  auto j = nlohmann::json::parse(i18n_current_table_json());
  std::map<std::string, std::string> m;
  for (const auto& [k, v] : j.items()) m[k] = v.get<std::string>();
  return m;
}

std::map<std::string, std::string> table_of(Language lang) {
  i18n_set_language(lang);
  return current_table();
}

std::vector<std::string> braced_names(const std::string& text) {
  static const std::regex re(R"(\{([A-Za-z0-9_]+)\})");
  std::vector<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    names.push_back((*it)[1]);
  std::sort(names.begin(), names.end());
  return names;
}

// All four locale variables set (nullopt unsets) for one scope.
struct LocaleEnv {
  test::ScopedEnv language, lc_all, lc_messages, lang;
  LocaleEnv(std::optional<std::string> language_v, std::optional<std::string> lc_all_v,
            std::optional<std::string> lc_messages_v, std::optional<std::string> lang_v)
      : language("LANGUAGE", std::move(language_v)),
        lc_all("LC_ALL", std::move(lc_all_v)),
        lc_messages("LC_MESSAGES", std::move(lc_messages_v)),
        lang("LANG", std::move(lang_v)) {}
};

TEST(I18nStartup, ZhCnBeforeAnyLanguageIsSetEvenOnEnglishSystem) {
  // Runs in a fresh process, so no earlier test has set a language.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        LocaleEnv env(std::nullopt, std::nullopt, std::nullopt, "en_US.UTF-8");
        bool ok = i18n_current_language() == Language::ZhCN &&
                  std::string(i18n_current_code()) == "zh-CN" &&
                  i18n_t("cli.loading") == "加载中..." &&
                  i18n_t_args("common.operationFailed", {{"msg", "x"}}) == "操作失败: x" &&
                  current_table().at("photoPane.open") == i18n_t("photoPane.open");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(I18nTables, BothHoldExactlyTheKeyList) {
  std::size_t total = 0;
  std::set<std::string> groups;
  for (const auto& g : key_groups()) {
    EXPECT_EQ(g.keys.size(), g.count) << g.name;
    total += g.keys.size();
    groups.insert(g.name);
  }
  ASSERT_EQ(total, 548u);
  ASSERT_EQ(groups.size(), 39u);

  const auto keys = expected_keys();
  const std::set<std::string> want(keys.begin(), keys.end());
  ASSERT_EQ(want.size(), 548u);
  for (Language lang : {Language::ZhCN, Language::En}) {
    SCOPED_TRACE(i18n_language_code(lang));
    std::set<std::string> have;
    for (const auto& [k, v] : table_of(lang)) {
      have.insert(k);
      EXPECT_FALSE(v.empty()) << k;
    }
    for (const auto& k : want) EXPECT_TRUE(have.count(k)) << "missing " << k;
    for (const auto& k : have) EXPECT_TRUE(want.count(k)) << "extra " << k;
  }
}

// The build's tables are the locale files: every text looks up as written,
// and the page's table is the file's object as one JSON text.
TEST(I18nTables, TheBuildsTablesAreTheLocaleFiles) {
  for (auto [lang, file] : {std::pair{Language::ZhCN, "zh-CN.json"}, std::pair{Language::En, "en.json"}}) {
    SCOPED_TRACE(file);
    auto source = nlohmann::json::parse(test::read_file(std::string(QUOREL_SOURCE_DIR) + "/locales/" + file));
    ASSERT_TRUE(source.is_object());
    i18n_set_language(lang);
    std::string expected = source.dump();
    std::string escaped;
    for (char c : expected) {
      if (c == '<') escaped += "\\u003c";
      else escaped += c;
    }
    EXPECT_EQ(i18n_current_table_json(), escaped);
    for (const auto& [key, text] : source.items()) {
      const std::string want = text;
      EXPECT_EQ(i18n_t(key), want) << key;
    }
  }
  i18n_set_language(Language::ZhCN);
}

TEST(I18nTables, PlaceholdersMatchWhatCallersPass) {
  const auto& expected = expected_placeholders();
  for (Language lang : {Language::ZhCN, Language::En}) {
    SCOPED_TRACE(i18n_language_code(lang));
    for (const auto& [key, text] : table_of(lang)) {
      std::vector<std::string> want;
      if (auto it = expected.find(key); it != expected.end()) want = it->second;
      std::sort(want.begin(), want.end());
      EXPECT_EQ(braced_names(text), want) << key << ": " << text;
    }
  }
}

TEST(I18nTables, FixedTextsByteForByte) {
  for (Language lang : {Language::ZhCN, Language::En}) {
    i18n_set_language(lang);
    for (const auto& row : kFixedRows)
      EXPECT_EQ(i18n_t(row.key), lang == Language::ZhCN ? row.zh : row.en) << row.key;
  }
}

TEST(I18nTables, MenuLabelsCarryTheirKeyAfterATab) {
  // The page splits these at the tab: label before, key badge after.
  for (Language lang : {Language::ZhCN, Language::En}) {
    i18n_set_language(lang);
    for (auto [key, badge] : {std::pair{"previewMenu.editLive", "F2"}, {"previewMenu.editWithBuiltIn", "F3"},
                              {"previewMenu.editWithExternal", "F4"}, {"previewMenu.openFile", "Ctrl+O"},
                              {"previewMenu.copy", "Ctrl+C"}, {"previewMenu.selectAll", "Ctrl+A"},
                              {"previewMenu.editLabel", "{key}"}, {"previewMenu.dualLabel", "{key}"},
                              {"previewMenu.externalLabel", "{key}"}}) {
      std::string text = i18n_t(key);
      auto tab = text.find('\t');
      ASSERT_NE(tab, std::string::npos) << key;
      EXPECT_GT(tab, 0u) << key;
      EXPECT_EQ(text.substr(tab + 1), badge) << key;
    }
  }
}

TEST(I18nLookup, UnknownKeyComesBackUnchanged) {
  for (Language lang : {Language::ZhCN, Language::En}) {
    i18n_set_language(lang);
    EXPECT_EQ(i18n_t("no.such.key"), "no.such.key");
    EXPECT_EQ(i18n_t("common"), "common");
    EXPECT_EQ(i18n_t(""), "");
    EXPECT_EQ(i18n_t_args("no.such.{msg}", {{"msg", "x"}}), "no.such.x");
  }
}

TEST(I18nLookup, ArgumentSubstitution) {
  i18n_set_language(Language::ZhCN);
  EXPECT_EQ(i18n_t_args("common.operationFailed", {{"msg", "磁盘已满"}}), "操作失败: 磁盘已满");
  // A value naming its own placeholder is not expanded again.
  EXPECT_EQ(i18n_t_args("common.operationFailed", {{"msg", "{msg}"}}), "操作失败: {msg}");
  // A placeholder without an argument stays as written; unused arguments change nothing.
  EXPECT_EQ(i18n_t_args("common.operationFailed", {{"other", "x"}}), "操作失败: {msg}");

  i18n_set_language(Language::En);
  EXPECT_EQ(i18n_t_args("exportHtml.success", {{"path", "/tmp/a.html"}, {"size", "3.0 KB"}}),
            "HTML exported: /tmp/a.html (3.0 KB)");
  // Arguments apply in order: a value holding a later argument's name is replaced again.
  EXPECT_EQ(i18n_t_args("exportHtml.success", {{"path", "{size}"}, {"size", "1 B"}}), "HTML exported: 1 B (1 B)");
  EXPECT_EQ(i18n_t_args("exportHtml.success", {{"size", "1 B"}, {"path", "{size}"}}),
            "HTML exported: {size} (1 B)");
  EXPECT_EQ(i18n_t_args("exportHtml.success", {{"path", "p"}}), "HTML exported: p ({size})");

  // Every occurrence is replaced.
  std::string hint = i18n_t_args("editorSettings.hint", {{"file", "F"}, {"line", "L"}});
  EXPECT_EQ(hint.find("{file}"), std::string::npos);
  EXPECT_EQ(hint.find("{line}"), std::string::npos);
  EXPECT_NE(hint.find("\"F:L\""), std::string::npos) << hint;
}

TEST(I18nLanguage, ParseIsExactAndCaseSensitive) {
  EXPECT_EQ(i18n_parse_language("zh-CN"), Language::ZhCN);
  EXPECT_EQ(i18n_parse_language("en"), Language::En);
  for (const char* bad : {"ZH-CN", "zh-cn", "zh", "zh_CN", "EN", "en-US", "", " en", "en "})
    EXPECT_EQ(i18n_parse_language(bad), std::nullopt) << bad;
  EXPECT_STREQ(i18n_language_code(Language::ZhCN), "zh-CN");
  EXPECT_STREQ(i18n_language_code(Language::En), "en");
}

TEST(I18nLanguage, SystemLanguageFromEnvironment) {
  using O = std::optional<std::string>;
  struct Case {
    O language, lc_all, lc_messages, lang;
    Language want;
  };
  const O none;
  const Case cases[] = {
      {none, none, none, none, Language::En},
      {none, none, none, "zh_CN.UTF-8", Language::ZhCN},
      {none, none, none, "zh_TW.UTF-8", Language::ZhCN},  // Traditional Chinese
      {none, none, none, "zh_HK", Language::ZhCN},
      {none, none, none, "zh", Language::ZhCN},
      {none, none, none, "ja_JP.UTF-8", Language::En},
      {none, none, none, "zu_ZA.UTF-8", Language::En},
      {none, none, none, "C", Language::En},
      {"", "", "", "zh_CN.UTF-8", Language::ZhCN},  // empty values are skipped
      {"en_US:zh_CN", none, none, "zh_CN.UTF-8", Language::En},
      {"zh_TW:en", none, none, "en_US.UTF-8", Language::ZhCN},
      {none, "C.UTF-8", none, "zh_CN.UTF-8", Language::En},
      {none, "zh_CN.UTF-8", "en_US.UTF-8", "en_US.UTF-8", Language::ZhCN},
      {none, none, "zh_SG.UTF-8", "en_GB.UTF-8", Language::ZhCN},
      {none, none, "de_DE.UTF-8", "zh_CN.UTF-8", Language::En},
  };
  for (const auto& c : cases) {
    LocaleEnv env(c.language, c.lc_all, c.lc_messages, c.lang);
    EXPECT_EQ(i18n_system_language(), c.want)
        << "LANGUAGE=" << c.language.value_or("(unset)") << " LC_ALL=" << c.lc_all.value_or("(unset)")
        << " LC_MESSAGES=" << c.lc_messages.value_or("(unset)") << " LANG=" << c.lang.value_or("(unset)");
  }
}

TEST(I18nLanguage, ChooseFallsBackToSystemForUnknownCodes) {
  {
    LocaleEnv env(std::nullopt, std::nullopt, std::nullopt, "en_US.UTF-8");
    EXPECT_EQ(i18n_choose_language(std::string("ZH-CN")), Language::En);
    EXPECT_EQ(i18n_choose_language(std::string("zh")), Language::En);
    EXPECT_EQ(i18n_choose_language(std::string("zh-CN")), Language::ZhCN);
    EXPECT_EQ(i18n_choose_language(std::nullopt), Language::En);
  }
  {
    LocaleEnv env(std::nullopt, std::nullopt, std::nullopt, "zh_TW.UTF-8");
    EXPECT_EQ(i18n_choose_language(std::string("EN")), Language::ZhCN);
    EXPECT_EQ(i18n_choose_language(std::string("en")), Language::En);
    EXPECT_EQ(i18n_choose_language(std::nullopt), Language::ZhCN);
  }
}

TEST(I18nLanguage, SwitchingChangesLookupsAndTable) {
  i18n_set_language(Language::En);
  EXPECT_EQ(i18n_current_language(), Language::En);
  EXPECT_STREQ(i18n_current_code(), "en");
  EXPECT_EQ(i18n_t("cli.loading"), "Loading...");

  const std::string json = i18n_current_table_json();
  EXPECT_EQ(json.find('<'), std::string::npos) << "raw '<' would let a text close a script element";
  EXPECT_NE(json.find("\\u003c"), std::string::npos);
  auto table = current_table();
  EXPECT_EQ(table.size(), 548u);
  EXPECT_EQ(table.at("photoPane.open"), i18n_t("photoPane.open"));
  EXPECT_EQ(table.at("cli.loading"), "Loading...");
  EXPECT_NE(table.at("cli.usagePreview").find("<file.md>"), std::string::npos);

  i18n_set_language(Language::ZhCN);
  EXPECT_STREQ(i18n_current_code(), "zh-CN");
  EXPECT_EQ(i18n_t("cli.loading"), "加载中...");
  EXPECT_EQ(current_table().at("cli.loading"), "加载中...");
  EXPECT_EQ(i18n_current_table_json().find('<'), std::string::npos);
}

TEST(I18nLanguage, ConcurrentLookupsWhileSwitching) {
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      while (!stop) {
        std::string t = i18n_t("cli.loading");
        if (t != "加载中..." && t != "Loading...") ++bad;
        if (i18n_current_table_json().empty()) ++bad;
      }
    });
  for (int i = 0; i < 2000; ++i) i18n_set_language(i % 2 ? Language::En : Language::ZhCN);
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace quorel
