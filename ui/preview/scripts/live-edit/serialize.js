/* live-edit/serialize.js */
