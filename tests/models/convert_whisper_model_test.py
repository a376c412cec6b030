"""Checks of tools/convert-whisper-model.py on small hand-made checkpoints in
the Hugging Face layout (one layer each side, a 64-wide state):

  loads    the converted file loads and runs in the whisper.cpp we ship
           (skips, exit 77, when whisper-cli has not been built)
  refuses  broken or mismatched checkpoints are refused with a message that
           names the fault, and leave no file behind

    convert_whisper_model_test.py SOURCE_DIR loads|refuses
"""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import numpy as np

SOURCE = os.path.abspath(sys.argv[1])
CONVERTER = os.path.join(SOURCE, "tools", "convert-whisper-model.py")
STATE, HEADS, MELS, AUDIO_CTX, TEXT_CTX, VOCAB = 64, 2, 80, 1500, 448, 51865
BASE_TOKENS = 50257  # the multilingual BPE vocabulary, before <|endoftext|>

failures = []


def check(ok, message):
    if not ok:
        failures.append(message)
        print(f"FAIL: {message}", file=sys.stderr)


def config():
    return {"model_type": "whisper", "d_model": STATE, "encoder_layers": 1, "decoder_layers": 1,
            "encoder_attention_heads": HEADS, "decoder_attention_heads": HEADS,
            "encoder_ffn_dim": 4 * STATE, "decoder_ffn_dim": 4 * STATE,
            "max_source_positions": AUDIO_CTX, "max_target_positions": TEXT_CTX,
            "num_mel_bins": MELS, "vocab_size": VOCAB, "activation_function": "gelu"}


def weights(rng):
    """The tensors of a one-layer Whisper checkpoint, as transformers names them."""
    n = STATE
    t = {}

    def linear(name, out_dim, in_dim, bias=True):
        t[f"{name}.weight"] = rng.normal(0, 0.02, (out_dim, in_dim))
        if bias:
            t[f"{name}.bias"] = rng.normal(0, 0.02, out_dim)

    def norm(name):
        t[f"{name}.weight"] = np.ones(n)
        t[f"{name}.bias"] = np.zeros(n)

    def attention(name):
        linear(f"{name}.q_proj", n, n)
        linear(f"{name}.k_proj", n, n, bias=False)
        linear(f"{name}.v_proj", n, n)
        linear(f"{name}.out_proj", n, n)

    def block(name, cross):
        attention(f"{name}.self_attn")
        norm(f"{name}.self_attn_layer_norm")
        if cross:
            attention(f"{name}.encoder_attn")
            norm(f"{name}.encoder_attn_layer_norm")
        linear(f"{name}.fc1", 4 * n, n)
        linear(f"{name}.fc2", n, 4 * n)
        norm(f"{name}.final_layer_norm")

    t["model.encoder.conv1.weight"] = rng.normal(0, 0.02, (n, MELS, 3))
    t["model.encoder.conv1.bias"] = np.zeros(n)
    t["model.encoder.conv2.weight"] = rng.normal(0, 0.02, (n, n, 3))
    t["model.encoder.conv2.bias"] = np.zeros(n)
    t["model.encoder.embed_positions.weight"] = rng.normal(0, 0.02, (AUDIO_CTX, n))
    block("model.encoder.layers.0", cross=False)
    norm("model.encoder.layer_norm")
    t["model.decoder.embed_tokens.weight"] = rng.normal(0, 0.02, (VOCAB, n))
    t["model.decoder.embed_positions.weight"] = rng.normal(0, 0.02, (TEXT_CTX, n))
    block("model.decoder.layers.0", cross=True)
    norm("model.decoder.layer_norm")
    return {name: value.astype(np.float32) for name, value in t.items()}


def safetensors_bytes(tensors):
    header, blobs, offset = {"__metadata__": {"format": "pt"}}, [], 0
    for name, value in tensors.items():
        data = np.ascontiguousarray(value, dtype="<f4").tobytes()
        header[name] = {"dtype": "F32", "shape": list(value.shape), "data_offsets": [offset, offset + len(data)]}
        blobs.append(data)
        offset += len(data)
    text = json.dumps(header).encode()
    return struct.pack("<Q", len(text)) + text + b"".join(blobs)


def vocabulary():
    # Byte-level BPE spellings: Ġ is a space, Ċ a newline, "Ã©" the two
    # UTF-8 bytes of é. whisper.cpp's decoder looks the lone space up.
    vocab = {f"tok{i}": i for i in range(BASE_TOKENS)}
    for text, token_id in (("Ġhello", 10), ("Ċ", 11), ("Ã©", 12), ("Ġ", 13), ("", 50256)):
        del vocab[next(k for k, v in vocab.items() if v == token_id)]
        vocab[text] = token_id
    vocab["<|endoftext|>"] = BASE_TOKENS
    return vocab


def write_checkpoint(folder, cfg=None, tensors=None, raw=None, vocab=None):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "config.json"), "w") as f:
        json.dump(cfg if cfg is not None else config(), f)
    with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as f:
        json.dump(vocab if vocab is not None else vocabulary(), f, ensure_ascii=False)
    with open(os.path.join(folder, "model.safetensors"), "wb") as f:
        f.write(raw if raw is not None else safetensors_bytes(tensors))


def convert(folder, output):
    return subprocess.run([sys.executable, CONVERTER, folder, output], capture_output=True, text=True, timeout=300)


def vocabulary_of(model):
    """The token bytes stored in a converted file, in id order."""
    with open(model, "rb") as f:
        data = f.read(4 + 44 + 8 + MELS * 201 * 4 + 4 + BASE_TOKENS * (4 + 64))
    pos = 4 + 44
    n_mel, n_fft = struct.unpack_from("<2i", data, pos)
    pos += 8 + n_mel * n_fft * 4
    (count,) = struct.unpack_from("<i", data, pos)
    pos += 4
    tokens = []
    for _ in range(count):
        (length,) = struct.unpack_from("<I", data, pos)
        tokens.append(data[pos + 4 : pos + 4 + length])
        pos += 4 + length
    return tokens


def loads(work):
    cli = os.path.join(SOURCE, "external", "whisper.cpp", "build", "bin", "whisper-cli")
    sample = os.path.join(SOURCE, "external", "whisper.cpp", "samples", "jfk.wav")
    if not (os.access(cli, os.X_OK) and os.path.exists(sample)):
        print(f"SKIP: {cli} or its sample is missing (scripts/whisper-cpp.sh builds them)")
        return 77
    folder, model = os.path.join(work, "checkpoint"), os.path.join(work, "ggml-test.bin")
    write_checkpoint(folder, tensors=weights(np.random.default_rng(7)))
    result = convert(folder, model)
    check(result.returncode == 0, f"conversion failed: {result.stderr}")
    if result.returncode:
        return 1
    tokens = vocabulary_of(model)
    check(len(tokens) == BASE_TOKENS, f"{len(tokens)} tokens stored, the BPE vocabulary has {BASE_TOKENS}")
    check(tokens[10:14] == [b" hello", b"\n", "é".encode(), b" "] and tokens[50256] == b"",
          f"byte-level tokens stored as {tokens[10:14]!r}, {tokens[50256]!r}")
    # Greedy and without fallback: random weights decode nonsense, and only
    # loading and running matter here.
    run = subprocess.run([cli, "-m", model, "-f", sample, "-l", "en", "-ng", "-t", "2", "-bs", "1", "-bo", "1",
                          "-nf", "-d", "3000"], capture_output=True, text=True, timeout=300)
    check(run.returncode == 0, f"whisper-cli failed on the converted model ({run.returncode}):\n{run.stderr[-3000:]}")
    check("adding 1608 extra tokens" in run.stderr,
          "whisper.cpp did not read the file as a multilingual model (the special tokens it adds are missing)")
    check("ERROR" not in run.stderr and "unknown tensor" not in run.stderr,
          f"whisper.cpp reported an error loading the model:\n{run.stderr[-3000:]}")
    return 0


def refuses(work):
    rng = np.random.default_rng(11)
    good = weights(rng)
    good_bytes = safetensors_bytes(good)
    (header_len,) = struct.unpack_from("<Q", good_bytes)

    def with_header(edit):
        header = json.loads(good_bytes[8 : 8 + header_len])
        edit(header)
        text = json.dumps(header).encode()
        return struct.pack("<Q", len(text)) + text + good_bytes[8 + header_len :]

    def without(name):
        return {k: v for k, v in good.items() if k != name}

    def replaced(name, value):
        return {**good, name: value}

    cases = [
        # (what is wrong, checkpoint arguments, words the message must contain)
        ("a header length past the end of the file",
         {"raw": struct.pack("<Q", 1 << 40) + good_bytes[8:]}, "header length"),
        ("a truncated file", {"raw": good_bytes[: len(good_bytes) // 2]}, "do not fit"),
        ("offsets that disagree with the shape",
         {"raw": with_header(lambda h: h["model.decoder.layer_norm.bias"]["data_offsets"].__setitem__(
             1, h["model.decoder.layer_norm.bias"]["data_offsets"][1] - 4))}, "do not fit"),
        ("overlapping tensors",
         {"raw": with_header(lambda h: h["model.decoder.layer_norm.bias"].__setitem__(
             "data_offsets", h["model.decoder.layer_norm.weight"]["data_offsets"]))}, "overlap"),
        ("a header that is not JSON", {"raw": struct.pack("<Q", 4) + b"{{{{" + good_bytes[8:]}, "not valid JSON"),
        ("a missing tensor", {"tensors": without("model.encoder.layer_norm.bias")},
         "missing model.encoder.layer_norm.bias"),
        ("a tensor of the wrong shape",
         {"tensors": replaced("model.decoder.layers.0.fc1.weight", np.zeros((4 * STATE, STATE + 1), np.float32))},
         "model.decoder.layers.0.fc1.weight has shape"),
        ("a tensor whisper.cpp has no place for",
         {"tensors": replaced("model.encoder.extra.weight", np.zeros(STATE, np.float32))},
         "unexpected tensor model.encoder.extra.weight"),
        ("an output projection that is not the token embedding",
         {"tensors": replaced("proj_out.weight", np.ones((VOCAB, STATE), np.float32))}, "proj_out.weight"),
        ("a config of another architecture", {"tensors": good, "cfg": {**config(), "model_type": "bert"}},
         "model_type"),
        ("a layer count whisper.cpp does not expect from the tensors",
         {"tensors": good, "cfg": {**config(), "encoder_layers": 2}}, "missing model.encoder.layers.1"),
        ("a vocabulary with a hole", {"tensors": good, "vocab": {k: v for k, v in vocabulary().items() if v != 5}},
         "the first is 5"),
        ("a token outside the byte-level alphabet",
         {"tensors": good, "vocab": {**{k: v for k, v in vocabulary().items() if v != 3}, "a b": 3}},
         "byte-level alphabet"),
    ]
    for index, (what, arguments, words) in enumerate(cases):
        folder, out_dir = os.path.join(work, f"case{index}"), os.path.join(work, f"out{index}")
        os.makedirs(out_dir)
        write_checkpoint(folder, **arguments)
        result = convert(folder, os.path.join(out_dir, "ggml-test.bin"))
        check(result.returncode == 1 and words in result.stderr,
              f"{what}: exit {result.returncode}, expected 1 and a message with {words!r}; got: {result.stderr[-500:]}")
        check("Traceback" not in result.stderr, f"{what}: the converter crashed:\n{result.stderr[-1500:]}")
        check(os.listdir(out_dir) == [], f"{what}: left {os.listdir(out_dir)} behind")
    return 0


def main():
    work = tempfile.mkdtemp(prefix="dorvel-convert-test.")
    try:
        status = {"loads": loads, "refuses": refuses}[sys.argv[2]](work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        return 1
    return status


if __name__ == "__main__":
    sys.exit(main())
