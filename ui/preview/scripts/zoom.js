
<script>
/* zoom.js: zoom, column width, outline gap and shortcut keys */
</script>
