
<script>
/* katex-loader.js: math */
</script>
