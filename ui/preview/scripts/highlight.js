
<script>
/* highlight.js: code blocks */
</script>
