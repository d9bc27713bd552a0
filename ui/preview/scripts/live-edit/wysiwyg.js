/* live-edit/wysiwyg.js */
