// Runs the Khronos glTF validator on one .glb or .gltf file (external
// resources read from its folder) and prints its report as JSON. Exit status
// 0 when the report has no error, 1 when it has, 2 when it cannot run.
'use strict';
const fs = require('fs');
const path = require('path');

const [modulesDir, file] = process.argv.slice(2);
if (!modulesDir || !file) {
    console.error('usage: node gltf_validate.js NODE_MODULES_DIR FILE');
    process.exit(2);
}
const validator = require(path.resolve(modulesDir, 'gltf-validator'));
const folder = path.dirname(file);
validator
    .validateBytes(new Uint8Array(fs.readFileSync(file)), {
        uri: path.basename(file),
        externalResourceFunction: (uri) =>
            new Promise((resolve, reject) => {
                fs.readFile(path.join(folder, decodeURIComponent(uri)), (err, data) =>
                    err ? reject(err.toString()) : resolve(new Uint8Array(data)));
            }),
    })
    .then((report) => {
        console.log(JSON.stringify(report.issues, null, 1));
        process.exit(report.issues.numErrors === 0 ? 0 : 1);
    })
    .catch((error) => {
        console.error(String(error));
        process.exit(2);
    });
