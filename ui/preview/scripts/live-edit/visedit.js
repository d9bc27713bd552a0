/* live-edit/visedit.js */
