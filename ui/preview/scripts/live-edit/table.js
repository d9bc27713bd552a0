/* live-edit/table.js */
