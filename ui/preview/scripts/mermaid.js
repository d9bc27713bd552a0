
<script>
/* mermaid.js: diagrams */
</script>
