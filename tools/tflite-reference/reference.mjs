#!/usr/bin/env node
// Runs real TensorFlow Lite models on the official TensorFlow Lite interpreter (the WASM build
// that the npm package @tensorflow/tfjs-tflite ships) and writes every output tensor, so that our
// engines can be compared with it.
//
//   node reference.mjs --packages <folder with node_modules> --out <folder> [model.tflite ...]
//
// Without model names it runs the three models of @mediapipe/face_detection. For each model it
// writes <out>/<model name without .tflite>.json:
//
//   { "interpreter": "...", "model": "face_detection_short_range.tflite", "modelBytes": 229032,
//     "inputs": [{"name": "input", "shape": [1, 128, 128, 3]}],
//     "cases": [{"input": "ramp", "inputChecksum": 3052.9, "outputs": [
//         {"name": "regressors", "shape": [1, 896, 16], "values": [...]}, ...]}, ...] }
//
// The inputs, written into every float32 input tensor (flat index i over the tensor's elements):
//   "ramp":     float32(((i mod 256) / 255) * 2 - 1), computed in double precision
//   "constant": 0.5
// "inputChecksum" is the double-precision sum over input 0's float32 values x[i], in index order,
// of x[i] * ((i mod 7) + 1), so that a reader can check that it made the same input. Values are the float32 outputs written as
// numbers (each float32 value converts to a double exactly, and JSON keeps it).
//
// The interpreter: the package's browser loader does not run under Node, so the script loads the
// package's Emscripten module (wasm/tflite_web_api_cc.js and its .wasm, the single-threaded build
// without SIMD) itself and uses the runner that the package's own loadTFLiteModel wraps
// (TFLiteWebModelRunner: CreateFromBufferAndOptions, GetInputs, GetOutputs, Infer), with one
// thread.

import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

export const INPUTS = {
    ramp: (i) => ((i % 256) / 255) * 2 - 1,
    constant: () => 0.5,
};

const MODELS = [
    'face_detection_short_range.tflite',
    'face_detection_full_range.tflite',
    'face_detection_full_range_sparse.tflite',
];

function usage(message) {
    process.stderr.write(`reference.mjs: ${message}\n` +
        'usage: node reference.mjs --packages <folder with node_modules> --out <folder> [model.tflite ...]\n');
    process.exit(2);
}

function parseArguments(argv) {
    const options = { packages: null, out: null, models: [] };
    for (let k = 0; k < argv.length; ++k) {
        const a = argv[k];
        if (a === '--packages' || a === '--out') {
            if (k + 1 >= argv.length) usage(`${a} needs a value`);
            options[a.slice(2)] = argv[++k];
        } else if (a.startsWith('--')) {
            usage(`unknown option ${a}`);
        } else {
            options.models.push(a);
        }
    }
    if (!options.packages) usage('--packages is required');
    if (!options.out) usage('--out is required');
    return options;
}

function packageVersion(modules, name) {
    return JSON.parse(fs.readFileSync(path.join(modules, name, 'package.json'), 'utf8')).version;
}

async function loadInterpreter(modules) {
    const wasmDir = path.join(modules, '@tensorflow', 'tfjs-tflite', 'wasm');
    const require = createRequire(path.join(modules, 'ombrix-reference.cjs'));
    const factory = require(path.join(wasmDir, 'tflite_web_api_cc.js'));
    // Handing the module its binary spares it the browser's fetch.
    const module = await factory({
        wasmBinary: fs.readFileSync(path.join(wasmDir, 'tflite_web_api_cc.wasm')),
        print: (text) => process.stderr.write(`${text}\n`),
        printErr: (text) => process.stderr.write(`${text}\n`),
    });
    return module;
}

function vectorToArray(vector) {
    const items = [];
    for (let k = 0; k < vector.size(); ++k) items.push(vector.get(k));
    vector.delete();
    return items;
}

function shapeOf(info) {
    return info.shape.split(',').filter((s) => s.length > 0).map(Number);
}

function runModel(module, modelPath) {
    const bytes = fs.readFileSync(modelPath);
    const pointer = module._malloc(bytes.length);
    module.HEAPU8.set(bytes, pointer);
    const made = module.TFLiteWebModelRunner.CreateFromBufferAndOptions(pointer, bytes.length,
        { numThreads: 1, enableProfiling: false, maxProfilingBufferEntries: 1024 });
    if (!made.ok()) throw new Error(`${path.basename(modelPath)}: the interpreter refused it: ${made.errorMessage()}`);
    const runner = made.value();
    try {
        const inputs = vectorToArray(runner.GetInputs());
        const outputs = vectorToArray(runner.GetOutputs());
        for (const t of [...inputs, ...outputs]) {
            if (t.dataType !== 'float32') throw new Error(`${path.basename(modelPath)}: tensor ${t.name} is ${t.dataType}, not float32`);
        }
        const cases = [];
        for (const [inputName, value] of Object.entries(INPUTS)) {
            let inputChecksum = 0;
            inputs.forEach((t, n) => {
                const data = t.data();
                for (let i = 0; i < data.length; ++i) data[i] = value(i);
                if (n === 0) for (let i = 0; i < data.length; ++i) inputChecksum += data[i] * ((i % 7) + 1);
            });
            if (!runner.Infer()) throw new Error(`${path.basename(modelPath)}: Infer failed on the ${inputName} input`);
            cases.push({
                input: inputName,
                inputChecksum,
                outputs: outputs.map((t) => ({ name: t.name, shape: shapeOf(t), values: Array.from(t.data()) })),
            });
        }
        return {
            model: path.basename(modelPath),
            modelBytes: bytes.length,
            inputs: inputs.map((t) => ({ name: t.name, shape: shapeOf(t) })),
            cases,
        };
    } finally {
        runner.delete();
        module._free(pointer);
    }
}

async function main() {
    const options = parseArguments(process.argv.slice(2));
    const modules = path.join(path.resolve(options.packages), 'node_modules');
    if (!fs.existsSync(path.join(modules, '@tensorflow', 'tfjs-tflite'))) {
        throw new Error(`no @tensorflow/tfjs-tflite under ${modules} (scripts/setup-deps installs it)`);
    }
    const modelDir = path.join(modules, '@mediapipe', 'face_detection');
    const models = (options.models.length > 0 ? options.models : MODELS)
        .map((m) => (path.isAbsolute(m) || m.includes('/') ? path.resolve(m) : path.join(modelDir, m)));
    const interpreter = `@tensorflow/tfjs-tflite ${packageVersion(modules, '@tensorflow/tfjs-tflite')} ` +
        '(wasm/tflite_web_api_cc.wasm, one thread)';

    const module = await loadInterpreter(modules);
    fs.mkdirSync(options.out, { recursive: true });
    for (const modelPath of models) {
        const result = { interpreter, ...runModel(module, modelPath) };
        const file = path.join(options.out, `${path.basename(modelPath, '.tflite')}.json`);
        fs.writeFileSync(file, JSON.stringify(result));
        const counts = result.cases[0].outputs.map((o) => `${o.name} [${o.shape.join('x')}]`).join(', ');
        process.stdout.write(`${path.basename(file)}: ${counts}\n`);
    }
}

main().catch((error) => {
    process.stderr.write(`reference.mjs: ${error.message}\n`);
    process.exit(1);
});
