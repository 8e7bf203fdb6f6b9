#!/usr/bin/env node
// Copies real TensorFlow Lite models out of the asset bundles that pinned npm packages ship, into
// <folder>/models, where the real-model suite and the engine benchmark read them:
//
//   node extract-models.mjs <folder with node_modules>
//
// The MediaPipe solution packages keep most of their models inside one Emscripten file bundle
// (*_packed_assets.data) whose loader script names each file's byte range. The ranges below are
// that loader's, for the package version that package-lock.json pins; every copy must have the
// SHA-256 listed, so a changed package cannot slip other bytes under a model's name.
// Idempotent: a model already in place with its checksum is left alone. Any mismatch or missing
// bundle ends the script with status 1.

import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const HOLISTIC = ['@mediapipe', 'holistic', 'holistic_solution_packed_assets.data'];

export const MODELS = [
    // PRELU and STRIDED_SLICE, float32 weights
    { name: 'hand_recrop.tflite', bundle: HOLISTIC, start: 9464955, end: 9588747,
      sha256: '67d996ce96f9d36fe17d2693022c6da93168026ab2f028f9e2365398d8ac7d5d' },
    // PRELU, float16 weights behind DEQUANTIZE
    { name: 'face_landmark.tflite', bundle: HOLISTIC, start: 248408, end: 1490304,
      sha256: 'c603fa6149219a3e9487dc9abd7a0c24474c77263273d24868378cdf40aa26d1' },
    // PRELU and RESIZE_BILINEAR, float16 weights
    { name: 'palm_detection_lite.tflite', bundle: HOLISTIC, start: 11930027, end: 13915467,
      sha256: 'e9a4aaddf90dda56a87235303cf00e4c2d3fb28725f68fd88772997dac905c18' },
    // MEAN (global average pooling) and FULLY_CONNECTED, float16 weights
    { name: 'hand_landmark_full.tflite', bundle: HOLISTIC, start: 3986256, end: 9464944,
      sha256: '8c026882c9ec059ce0f8e75266bee5a9a23c341a40e0000df755374d3d1b9b68' },
];

function sha256(bytes) {
    return crypto.createHash('sha256').update(bytes).digest('hex');
}

function extract(root) {
    const outDir = path.join(root, 'models');
    fs.mkdirSync(outDir, { recursive: true });
    for (const m of MODELS) {
        const out = path.join(outDir, m.name);
        if (fs.existsSync(out) && sha256(fs.readFileSync(out)) === m.sha256) continue;
        const bundle = path.join(root, 'node_modules', ...m.bundle);
        if (!fs.existsSync(bundle)) throw new Error(`${m.name}: no ${bundle}`);
        const bytes = fs.readFileSync(bundle);
        if (bytes.length < m.end) throw new Error(`${m.name}: ${bundle} has ${bytes.length} bytes, the model ends at ${m.end}`);
        const model = bytes.subarray(m.start, m.end);
        const sum = sha256(model);
        if (sum !== m.sha256) throw new Error(`${m.name}: bytes ${m.start}..${m.end} of ${bundle} have SHA-256 ${sum}, not ${m.sha256}`);
        // Written under another name and renamed, so a reader never sees half a model.
        const partial = `${out}.partial`;
        fs.writeFileSync(partial, model);
        fs.renameSync(partial, out);
        process.stdout.write(`setup-deps: ${m.name} extracted into ${outDir}\n`);
    }
}

if (process.argv.length !== 3) {
    process.stderr.write('usage: node extract-models.mjs <folder with node_modules>\n');
    process.exit(2);
}
try {
    extract(path.resolve(process.argv[2]));
} catch (error) {
    process.stderr.write(`extract-models.mjs: ${error.message}\n`);
    process.exit(1);
}
