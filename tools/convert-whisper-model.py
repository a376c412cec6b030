#!/usr/bin/env python3
"""Converts a Hugging Face Whisper checkpoint folder into the ggml model file
that whisper.cpp loads (the legacy single-file format, f16 weights).

    convert-whisper-model.py CHECKPOINT_DIR OUTPUT.bin

CHECKPOINT_DIR holds config.json, model.safetensors and vocab.json (and
added_tokens.json when vocab.json lacks the end-of-text token). The output is
written under a temporary name beside OUTPUT and renamed into place when
complete, so an interrupted run never leaves a partial model under the real
name. On success one JSON line goes to stdout: {"size": ..., "sha256": ...}.

Only numpy is needed: safetensors is read by hand (an 8-byte little-endian
header length, a JSON header, then the raw tensor data), through a read-only
memory map, one tensor at a time.
"""

import hashlib
import json
import math
import os
import struct
import sys
import tempfile

import numpy as np

GGML_MAGIC = 0x67676D6C
FTYPE_F16 = 1
TYPE_F32 = 0
TYPE_F16 = 1

# Bounds on what we accept from the checkpoint folder. Real headers are a few
# tens of kilobytes (whisper-large's is under 200 KB); the JSON files are a
# few megabytes at most.
MAX_HEADER_BYTES = 16 * 1024 * 1024
MAX_CONFIG_BYTES = 1024 * 1024
MAX_VOCAB_BYTES = 64 * 1024 * 1024
MAX_TENSORS = 10_000
MAX_TOKEN_BYTES = 1024
# Anything past these is not a Whisper model this tool knows about.
HPARAM_LIMITS = {
    "d_model": 8192,
    "encoder_layers": 256,
    "decoder_layers": 256,
    "encoder_attention_heads": 256,
    "decoder_attention_heads": 256,
    "max_source_positions": 1 << 16,
    "max_target_positions": 1 << 16,
    "num_mel_bins": 512,
    "vocab_size": 1 << 20,
}

SAFETENSORS_DTYPES = {"F32": (np.dtype("<f4"), 4), "F16": (np.dtype("<f2"), 2), "BF16": (np.dtype("<u2"), 2)}


class ConversionError(Exception):
    pass


def read_bounded(path, limit):
    try:
        size = os.path.getsize(path)
    except OSError as e:
        raise ConversionError(f"cannot read {path}: {e.strerror}") from None
    if size > limit:
        raise ConversionError(f"{path} is {size} bytes, more than the {limit} this tool accepts")
    with open(path, "rb") as f:
        return f.read(limit + 1)


def read_json(path, limit):
    data = read_bounded(path, limit)
    try:
        return json.loads(data)
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        raise ConversionError(f"{path} is not valid JSON: {e}") from None


# --- hyperparameters --------------------------------------------------------


def hyperparameters(config):
    if not isinstance(config, dict) or config.get("model_type") != "whisper":
        raise ConversionError("config.json does not describe a Whisper model (model_type is not \"whisper\")")
    values = {}
    for key, limit in HPARAM_LIMITS.items():
        value = config.get(key)
        if not isinstance(value, int) or isinstance(value, bool) or not 1 <= value <= limit:
            raise ConversionError(f"config.json: {key} must be an integer from 1 to {limit}, got {value!r}")
        values[key] = value
    d = values["d_model"]
    for side in ("encoder", "decoder"):
        heads = values[f"{side}_attention_heads"]
        if d % heads:
            raise ConversionError(f"config.json: d_model {d} is not a multiple of {side}_attention_heads {heads}")
        # whisper.cpp sizes the MLP as four times the state; a checkpoint with
        # another width would load with wrong shapes.
        ffn = config.get(f"{side}_ffn_dim", 4 * d)
        if ffn != 4 * d:
            raise ConversionError(f"config.json: {side}_ffn_dim is {ffn}, whisper.cpp needs 4 * d_model = {4 * d}")
    if config.get("activation_function", "gelu") != "gelu":
        raise ConversionError(f"config.json: activation_function {config['activation_function']!r} is not gelu")
    return {
        "n_vocab": values["vocab_size"],
        "n_audio_ctx": values["max_source_positions"],
        "n_audio_state": d,
        "n_audio_head": values["encoder_attention_heads"],
        "n_audio_layer": values["encoder_layers"],
        "n_text_ctx": values["max_target_positions"],
        "n_text_state": d,
        "n_text_head": values["decoder_attention_heads"],
        "n_text_layer": values["decoder_layers"],
        "n_mels": values["num_mel_bins"],
    }


# --- mel filterbank ---------------------------------------------------------


def slaney_hz_to_mel(hz):
    # Linear below 1 kHz (200/3 Hz per mel), logarithmic above.
    hz = np.asarray(hz, dtype=np.float64)
    linear_step = 200.0 / 3
    log_start_mel = 1000.0 / linear_step
    log_step = np.log(6.4) / 27.0
    mel = hz / linear_step
    return np.where(hz >= 1000.0, log_start_mel + np.log(np.maximum(hz, 1e-10) / 1000.0) / log_step, mel)


def slaney_mel_to_hz(mel):
    mel = np.asarray(mel, dtype=np.float64)
    linear_step = 200.0 / 3
    log_start_mel = 1000.0 / linear_step
    log_step = np.log(6.4) / 27.0
    return np.where(mel >= log_start_mel, 1000.0 * np.exp(log_step * (mel - log_start_mel)), linear_step * mel)


def mel_filterbank(n_mels, sample_rate=16000, n_fft=400):
    """Area-normalised triangular filters on the Slaney mel scale, the front
    end Whisper was trained with: n_mels rows of n_fft // 2 + 1 float32."""
    bins = np.arange(n_fft // 2 + 1, dtype=np.float64) * (sample_rate / n_fft)
    edges = slaney_mel_to_hz(np.linspace(slaney_hz_to_mel(0.0), slaney_hz_to_mel(sample_rate / 2.0), n_mels + 2))
    widths = np.diff(edges)
    # Distance of every edge from every bin: rising slope from the left edge,
    # falling slope to the right one.
    offsets = edges[:, None] - bins[None, :]
    filters = np.zeros((n_mels, bins.size), dtype=np.float32)
    for m in range(n_mels):
        rising = -offsets[m] / widths[m]
        falling = offsets[m + 2] / widths[m + 1]
        filters[m] = np.maximum(0.0, np.minimum(rising, falling))
    # Each triangle scaled to unit area over its mel band (Slaney's norm);
    # the float32 rows are scaled in double precision, then stored again.
    area = 2.0 / (edges[2 : n_mels + 2] - edges[:n_mels])
    filters *= area[:, None]
    return filters


# --- vocabulary -------------------------------------------------------------


def byte_level_alphabet():
    """Maps each character of GPT-2's byte-level BPE alphabet to its byte.
    Printable Latin-1 bytes stand for themselves; the other 68 bytes (control
    characters, space, NBSP, soft hyphen...) were moved to code points 256 and
    up, in byte order."""
    visible = [*range(0x21, 0x7F), *range(0xA1, 0xAD), *range(0xAE, 0x100)]
    table = {chr(b): b for b in visible}
    moved = 0
    for b in range(256):
        if b not in table.values():
            table[chr(256 + moved)] = b
            moved += 1
    return table


def base_vocabulary(folder):
    """The byte strings of the BPE tokens, in id order, up to (not including)
    the end-of-text token: whisper.cpp adds the special tokens itself."""
    vocab = read_json(os.path.join(folder, "vocab.json"), MAX_VOCAB_BYTES)
    if not isinstance(vocab, dict):
        raise ConversionError("vocab.json is not an object of token: id")
    eot = vocab.get("<|endoftext|>")
    if eot is None:
        added_path = os.path.join(folder, "added_tokens.json")
        if os.path.exists(added_path):
            added = read_json(added_path, MAX_VOCAB_BYTES)
            eot = added.get("<|endoftext|>") if isinstance(added, dict) else None
    if not isinstance(eot, int) or not 0 < eot <= len(vocab):
        raise ConversionError("vocab.json / added_tokens.json give no usable id for <|endoftext|>")
    alphabet = byte_level_alphabet()
    tokens = [None] * eot
    for text, token_id in vocab.items():
        if not isinstance(token_id, int) or isinstance(token_id, bool):
            raise ConversionError(f"vocab.json: token {text!r} has id {token_id!r}, not an integer")
        if token_id >= eot:
            continue
        if token_id < 0 or tokens[token_id] is not None:
            raise ConversionError(f"vocab.json: id {token_id} is negative or used twice")
        try:
            raw = bytes(alphabet[c] for c in text)
        except KeyError as e:
            raise ConversionError(f"vocab.json: token {text!r} (id {token_id}) has {e.args[0]!r}, "
                                  "which is not in the byte-level alphabet") from None
        if len(raw) > MAX_TOKEN_BYTES:
            raise ConversionError(f"vocab.json: token id {token_id} is {len(raw)} bytes long")
        tokens[token_id] = raw
    missing = [i for i, t in enumerate(tokens) if t is None]
    if missing:
        raise ConversionError(f"vocab.json: {len(missing)} ids below <|endoftext|> ({eot}) have no token, "
                              f"the first is {missing[0]}")
    return tokens


# --- safetensors ------------------------------------------------------------


class SafeTensors:
    """Read-only view of one .safetensors file; tensors come out one at a time
    as views of a memory map, so a checkpoint is never copied whole."""

    def __init__(self, path):
        self.path = path
        try:
            file_size = os.path.getsize(path)
            with open(path, "rb") as f:
                prefix = f.read(8)
                if len(prefix) < 8:
                    raise ConversionError(f"{path} is too short to be a safetensors file")
                (header_size,) = struct.unpack("<Q", prefix)
                if header_size > MAX_HEADER_BYTES or header_size > file_size - 8:
                    raise ConversionError(f"{path}: header length {header_size} is beyond the file "
                                          f"({file_size} bytes) or the {MAX_HEADER_BYTES}-byte limit")
                header_bytes = f.read(header_size)
        except OSError as e:
            raise ConversionError(f"cannot read {path}: {e.strerror}") from None
        try:
            header = json.loads(header_bytes)
        except (UnicodeDecodeError, json.JSONDecodeError) as e:
            raise ConversionError(f"{path}: the header is not valid JSON: {e}") from None
        if not isinstance(header, dict):
            raise ConversionError(f"{path}: the header is not a JSON object")
        header.pop("__metadata__", None)
        if len(header) > MAX_TENSORS:
            raise ConversionError(f"{path}: {len(header)} tensors, more than {MAX_TENSORS}")
        self.data_start = 8 + header_size
        data_size = file_size - self.data_start
        self.entries = {}
        spans = []
        for name, entry in header.items():
            try:
                dtype = entry["dtype"]
                shape = [int(n) for n in entry["shape"]]
                begin, end = (int(n) for n in entry["data_offsets"])
            except (TypeError, KeyError, ValueError):
                raise ConversionError(f"{path}: tensor {name!r} has a malformed entry") from None
            if dtype not in SAFETENSORS_DTYPES:
                raise ConversionError(f"{path}: tensor {name!r} is {dtype}; only F32, F16 and BF16 are supported")
            if len(shape) > 4 or any(n < 0 for n in shape):
                raise ConversionError(f"{path}: tensor {name!r} has shape {shape}")
            nbytes = math.prod(shape) * SAFETENSORS_DTYPES[dtype][1]
            if not 0 <= begin <= end <= data_size or end - begin != nbytes:
                raise ConversionError(f"{path}: tensor {name!r} ({dtype} {shape}, {nbytes} bytes) has offsets "
                                      f"[{begin}, {end}] that do not fit it or the file's {data_size} data bytes")
            self.entries[name] = (dtype, tuple(shape), begin)
            spans.append((begin, end, name))
        spans.sort()
        for (_, end, first), (begin, _, second) in zip(spans, spans[1:]):
            if begin < end:
                raise ConversionError(f"{path}: tensors {first!r} and {second!r} overlap")
        self._map = np.memmap(path, dtype=np.uint8, mode="r") if data_size else None

    def __contains__(self, name):
        return name in self.entries

    def names(self):
        return self.entries.keys()

    def shape(self, name):
        return self.entries[name][1]

    def array(self, name, dtype):
        """The tensor as a C-ordered array of dtype (float32 or float16)."""
        kind, shape, begin = self.entries[name]
        stored, width = SAFETENSORS_DTYPES[kind]
        start = self.data_start + begin
        raw = self._map[start : start + math.prod(shape) * width].view(stored).reshape(shape)
        if kind == "BF16":
            raw = (raw.astype(np.uint32) << 16).view(np.float32)
        return raw.astype(dtype, copy=False)


# --- tensor mapping ---------------------------------------------------------


def linear(prefix, out_dim, in_dim, bias=True):
    """A Linear layer: weight [out, in] (file order innermost first: in, out)."""
    parts = [(f"{prefix}.weight", "w", (out_dim, in_dim))]
    if bias:
        parts.append((f"{prefix}.bias", "b", (out_dim,)))
    return parts


def layer_norm(prefix, n):
    return [(f"{prefix}.weight", "b", (n,)), (f"{prefix}.bias", "b", (n,))]


def expected_tensors(h):
    """Every tensor whisper.cpp allocates, as (ggml name, Hugging Face name,
    kind, numpy shape), in the order of OpenAI's own state dict: encoder
    (positional embedding, convolutions, blocks, final norm), then decoder
    (positional embedding, token embedding, blocks, final norm).

    kind: "w" a weight matrix or convolution kernel, stored f16; "b" a bias,
    norm or embedding that whisper.cpp keeps in f32; "cb" a convolution bias,
    f32 with a trailing unit dimension."""
    n = h["n_audio_state"]
    mels = h["n_mels"]
    out = []

    def add(ggml_prefix, hf_prefix, parts):
        for ggml_suffix, kind, shape in parts:
            out.append((ggml_prefix + ggml_suffix, hf_prefix, ggml_suffix, kind, shape))

    def attention(ggml, hf):
        add(f"{ggml}.query", f"{hf}.q_proj", linear("", n, n))
        add(f"{ggml}.key", f"{hf}.k_proj", linear("", n, n, bias=False))
        add(f"{ggml}.value", f"{hf}.v_proj", linear("", n, n))
        add(f"{ggml}.out", f"{hf}.out_proj", linear("", n, n))

    def mlp(ggml, hf):
        add(f"{ggml}.mlp.0", f"{hf}.fc1", linear("", 4 * n, n))
        add(f"{ggml}.mlp.2", f"{hf}.fc2", linear("", n, 4 * n))
        add(f"{ggml}.mlp_ln", f"{hf}.final_layer_norm", layer_norm("", n))

    out.append(("encoder.positional_embedding", "model.encoder.embed_positions", ".weight", "b",
                (h["n_audio_ctx"], n)))
    out.append(("encoder.conv1.weight", "model.encoder.conv1", ".weight", "w", (n, mels, 3)))
    out.append(("encoder.conv1.bias", "model.encoder.conv1", ".bias", "cb", (n,)))
    out.append(("encoder.conv2.weight", "model.encoder.conv2", ".weight", "w", (n, n, 3)))
    out.append(("encoder.conv2.bias", "model.encoder.conv2", ".bias", "cb", (n,)))
    for i in range(h["n_audio_layer"]):
        block, hf = f"encoder.blocks.{i}", f"model.encoder.layers.{i}"
        attention(f"{block}.attn", f"{hf}.self_attn")
        add(f"{block}.attn_ln", f"{hf}.self_attn_layer_norm", layer_norm("", n))
        mlp(block, hf)
    add("encoder.ln_post", "model.encoder.layer_norm", layer_norm("", n))

    out.append(("decoder.positional_embedding", "model.decoder.embed_positions", ".weight", "b",
                (h["n_text_ctx"], n)))
    out.append(("decoder.token_embedding.weight", "model.decoder.embed_tokens", ".weight", "w",
                (h["n_vocab"], n)))
    for i in range(h["n_text_layer"]):
        block, hf = f"decoder.blocks.{i}", f"model.decoder.layers.{i}"
        attention(f"{block}.attn", f"{hf}.self_attn")
        add(f"{block}.attn_ln", f"{hf}.self_attn_layer_norm", layer_norm("", n))
        attention(f"{block}.cross_attn", f"{hf}.encoder_attn")
        add(f"{block}.cross_attn_ln", f"{hf}.encoder_attn_layer_norm", layer_norm("", n))
        mlp(block, hf)
    add("decoder.ln", "model.decoder.layer_norm", layer_norm("", n))
    return [(ggml, hf_prefix + suffix, kind, shape) for ggml, hf_prefix, suffix, kind, shape in out]


def checked_plan(h, st):
    plan = expected_tensors(h)
    wanted = {hf for _, hf, _, _ in plan}
    problems = []
    for ggml, hf, _, shape in plan:
        if hf not in st:
            problems.append(f"missing {hf} (for {ggml})")
        elif st.shape(hf) != shape:
            problems.append(f"{hf} has shape {list(st.shape(hf))}, whisper.cpp expects {list(shape)}")
    for name in st.names():
        if name in wanted:
            continue
        if name == "proj_out.weight":
            # The output projection is the token embedding (whisper.cpp reuses
            # it); a checkpoint where they differ cannot be represented.
            embedding = "model.decoder.embed_tokens.weight"
            if embedding in st and (st.shape(name) != st.shape(embedding) or not np.array_equal(
                    st.array(name, np.float32), st.array(embedding, np.float32))):
                problems.append("proj_out.weight differs from the token embedding; whisper.cpp ties them")
        elif name.endswith(".k_proj.bias"):
            # Whisper's key projections have no bias; an all-zero one is harmless.
            if np.any(st.array(name, np.float32)):
                problems.append(f"{name} is not zero; whisper.cpp's key projections have no bias")
        else:
            problems.append(f"unexpected tensor {name}")
    if problems:
        shown = "\n  ".join(problems[:20])
        more = f"\n  ... and {len(problems) - 20} more" if len(problems) > 20 else ""
        raise ConversionError(f"the checkpoint does not match a Whisper model of this config:\n  {shown}{more}")
    return plan


# --- output -----------------------------------------------------------------


class HashingWriter:
    def __init__(self, f):
        self.f = f
        self.sha = hashlib.sha256()
        self.size = 0

    def write(self, data):
        data = memoryview(data).cast("B")
        self.f.write(data)
        self.sha.update(data)
        self.size += len(data)


def write_model(out, h, filters, tokens, st, plan):
    out.write(struct.pack("<I", GGML_MAGIC))
    out.write(struct.pack("<11i", h["n_vocab"], h["n_audio_ctx"], h["n_audio_state"], h["n_audio_head"],
                          h["n_audio_layer"], h["n_text_ctx"], h["n_text_state"], h["n_text_head"],
                          h["n_text_layer"], h["n_mels"], FTYPE_F16))
    out.write(struct.pack("<2i", *filters.shape))
    out.write(np.ascontiguousarray(filters, dtype="<f4"))
    out.write(struct.pack("<i", len(tokens)))
    for token in tokens:
        out.write(struct.pack("<I", len(token)))
        out.write(token)
    for ggml, hf, kind, shape in plan:
        if kind == "w":
            data, ttype = st.array(hf, np.dtype("<f2")), TYPE_F16
        else:
            data, ttype = st.array(hf, np.dtype("<f4")), TYPE_F32
            if kind == "cb":
                data = data.reshape(shape[0], 1)
        dims = data.shape[::-1]  # ggml lists the innermost dimension first
        name = ggml.encode()
        out.write(struct.pack(f"<3i{len(dims)}i", len(dims), len(name), ttype, *dims))
        out.write(name)
        out.write(np.ascontiguousarray(data))
        del data


def convert(folder, output):
    config = read_json(os.path.join(folder, "config.json"), MAX_CONFIG_BYTES)
    h = hyperparameters(config)
    weights = os.path.join(folder, "model.safetensors")
    if not os.path.exists(weights):
        if os.path.exists(os.path.join(folder, "model.safetensors.index.json")):
            raise ConversionError(f"{folder} holds a sharded checkpoint; only a single model.safetensors is supported")
        raise ConversionError(f"{folder} has no model.safetensors")
    st = SafeTensors(weights)
    plan = checked_plan(h, st)
    tokens = base_vocabulary(folder)
    if len(tokens) > h["n_vocab"]:
        raise ConversionError(f"the vocabulary has {len(tokens)} tokens, more than vocab_size {h['n_vocab']}")
    filters = mel_filterbank(h["n_mels"])

    target_dir = os.path.dirname(os.path.abspath(output))
    fd, temp = tempfile.mkstemp(prefix=f".{os.path.basename(output)}.", suffix=".part", dir=target_dir)
    try:
        with os.fdopen(fd, "wb") as f:
            writer = HashingWriter(f)
            write_model(writer, h, filters, tokens, st, plan)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(temp, 0o644)
        os.replace(temp, output)
    except BaseException:
        try:
            os.unlink(temp)
        except FileNotFoundError:
            pass
        raise
    return {"size": writer.size, "sha256": writer.sha.hexdigest()}


def main(argv):
    if len(argv) != 3 or argv[1].startswith("-"):
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2
    try:
        result = convert(argv[1], argv[2])
    except ConversionError as e:
        print(f"convert-whisper-model: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"convert-whisper-model: {e}", file=sys.stderr)
        return 1
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
