
<script>
/* toc.js: table of contents, history, favourites and folder view */
</script>
