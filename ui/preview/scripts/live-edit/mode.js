/* live-edit/mode.js */
