# Embedded page texts: the modules of the preview page, the welcome page's
# files, the images and the version text, as byte-exact arrays in quorel_core.
# Each item is NAME=KIND:PATH for tools/embed.py (the kinds and their checks
# are described there). The order here carries no meaning; the page order is
# the module table in page_assembly.cpp.
set(UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(PV ${UI_DIR}/preview)
set(PS ${UI_DIR}/preview/scripts)

# The live-edit modules in load order, one script element together.
set(LIVE_EDIT_MODULES state mode events open wysiwyg serialize tools source commit swap save
    menu toolbar table visedit index)
set(LIVE_EDIT_FILES "")
foreach(m ${LIVE_EDIT_MODULES})
  list(APPEND LIVE_EDIT_FILES ${PS}/live-edit/${m}.js)
endforeach()
string(REPLACE ";" "," LIVE_EDIT_JOINED "${LIVE_EDIT_FILES}")

set(PAGE_EMBED_ITEMS
  page_ui_settings_seed_js=bare:${PS}/ui-settings-seed.js
  page_shortcut_seed_js=bare:${PS}/shortcut-seed.js
  page_i18n_runtime_js=bare:${PS}/i18n-runtime.js
  page_export_ui_settings_force_js=bare:${PS}/export-ui-settings-force.js
  page_theme_resync_js=bare:${PS}/theme-resync.js
  page_theme_js=script:${PS}/theme.js
  page_color_scheme_js=script:${PS}/color-scheme.js
  page_corner_style_js=script:${PS}/corner-style.js
  page_toc_room_js=script:${PS}/toc-room.js
  page_global_css=style:${PV}/global.css
  page_live_reload_head_js=script:${PS}/live-reload-head.js
  page_live_reload_js=script:${PS}/live-reload.js
  page_edit_js=script:${PS}/edit.js
  page_titlebar_js=script:${PS}/titlebar.js
  page_settings_panel_js=script:${PS}/settings-panel.js
  page_css_studio_js=script:${PS}/css-studio.js
  page_findbar_js=script:${PS}/findbar.js
  page_wordcount_js=script:${PS}/wordcount.js
  page_anchor_js=script:${PS}/anchor.js
  page_toc_js=script:${PS}/toc.js
  page_heading_fold_js=script:${PS}/heading-fold.js
  page_position_js=script:${PS}/position.js
  page_scrollbar_js=script:${PS}/scrollbar.js
  page_page_kit_js=script:${PS}/page-kit.js
  page_mermaid_js=script:${PS}/mermaid.js
  page_katex_loader_js=script:${PS}/katex-loader.js
  page_highlight_js=script:${PS}/highlight.js
  page_zoom_js=script:${PS}/zoom.js
  page_snippet_plugins_js=script:${PS}/snippet-plugins.js
  page_edit_mode_js=script:${PS}/edit-mode.js
  page_live_edit_script=join:${LIVE_EDIT_JOINED}
  page_table_view_js=script:${PS}/table-view.js
  page_media_view_js=script:${PS}/media-view.js
  page_mindmap_js=script:${PS}/mindmap.js
  page_editor_js=raw:${PS}/editor.js
  page_welcome_app_css=raw:${UI_DIR}/welcome/app.css
  page_welcome_style_css=raw:${UI_DIR}/welcome/style.css
  page_welcome_js=raw:${UI_DIR}/welcome/welcome.js
  page_welcome_html=raw:${UI_DIR}/welcome/welcome.html
  page_logo_png=raw:${UI_DIR}/assets/logo.png
  page_app_icon_ico=raw:${UI_DIR}/assets/quorel.ico
  page_version_text=raw:${PROJECT_SOURCE_DIR}/VERSION
  page_custom_css_template_en=raw:${PV}/custom-css-template.en.css
  page_custom_css_template_zh_cn=raw:${PV}/custom-css-template.zh-CN.css)

set(PAGE_EMBED_FILES "")
foreach(item ${PAGE_EMBED_ITEMS})
  string(REGEX REPLACE "^[a-z0-9_]+=[a-z]+:" "" paths "${item}")
  string(REPLACE "," ";" paths "${paths}")
  list(APPEND PAGE_EMBED_FILES ${paths})
endforeach()

add_custom_command(
  OUTPUT ${EMBED_DIR}/page_embed.cpp ${EMBED_DIR}/page_embed.h
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/embed.py
          ${EMBED_DIR}/page_embed.cpp ${EMBED_DIR}/page_embed.h quorel::embedded ${PAGE_EMBED_ITEMS}
  DEPENDS ${PAGE_EMBED_FILES} ${PROJECT_SOURCE_DIR}/tools/embed.py ${PROJECT_SOURCE_DIR}/tools/generated_files.py
  COMMENT "Embedding page modules")
target_sources(quorel_core PRIVATE ${EMBED_DIR}/page_embed.cpp)
