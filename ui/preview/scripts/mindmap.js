
<script>
/* mindmap.js: mind map */
</script>
