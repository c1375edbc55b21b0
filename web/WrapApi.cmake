# Wraps the emscripten output, the catalogue's constants and the API (veleffect.js) twice: as
# the package's ES module, which exports load, and as the page's classic script, which sets
# globalThis.velEffect.
# Run as: cmake -DWASM_JS=... -DCATALOGUE_JS=... -DAPI_JS=... -DMODULE_OUT=... -DSCRIPT_OUT=...
#         -P WrapApi.cmake
cmake_policy(VERSION 3.20)
file(READ "${WASM_JS}" wasm)
file(READ "${CATALOGUE_JS}" catalogue)
file(READ "${API_JS}" api)
string(PREPEND api "${catalogue}")
file(WRITE "${MODULE_OUT}" "${wasm}\n${api}\nexport { load };\n")
file(WRITE "${SCRIPT_OUT}"
     "(function () {\n${wasm}\n${api}\nglobalThis.velEffect = { load: load };\n})();\n")
