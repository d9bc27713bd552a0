/* welcome.js: the welcome page */
