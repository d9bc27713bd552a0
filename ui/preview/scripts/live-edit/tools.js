/* live-edit/tools.js */
