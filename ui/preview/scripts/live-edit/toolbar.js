/* live-edit/toolbar.js */
