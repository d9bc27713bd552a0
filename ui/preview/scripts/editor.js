/* editor.js: the Markdown source editor component (QuorelEditor) */
