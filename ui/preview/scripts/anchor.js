
<script>
/* anchor.js: links and anchors */
</script>
