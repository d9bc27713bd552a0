
<script>
/* snippet-plugins.js: snippet plug-ins */
</script>
