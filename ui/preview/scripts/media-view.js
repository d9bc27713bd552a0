
<script>
/* media-view.js: media viewer */
</script>
