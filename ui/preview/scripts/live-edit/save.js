/* live-edit/save.js */
