#!/usr/bin/env python3
"""Converts the Silero VAD network, as its publisher ships it in the
silero-vad 5.1.2 wheel (silero_vad/data/silero_vad.onnx), into the ggml file
that whisper.cpp 1.9.1's voice activity detection loads
(whisper_vad_init_from_file_with_params, whisper-cli --vad-model).

    convert-silero-vad.py [--wheel-sha256 HEX] WHEEL OUTPUT.bin

The wheel must have the pinned SHA-256 (--wheel-sha256 names another digest,
for hand-made wheels in tests). The output is written under a temporary name
beside OUTPUT and renamed into place when complete. On success one JSON line
goes to stdout: {"size": ..., "sha256": ..., "wheel_sha256": ...}.

The ONNX graph holds two networks behind an If on the sample rate; whisper.cpp
runs the 16 kHz one, whose weights sit as Constant nodes in that branch, in
PyTorch's layout (the graph itself reorders the LSTM gates into ONNX's order
before its LSTM node). whisper.cpp builds the network in ggml from fixed
shapes and strides rather than reading a graph, so before writing anything we
check that this graph computes what whisper.cpp's does: the convolutions'
kernels, strides and padding, and the LSTM's gate order. One difference is
whisper.cpp's own: the original is fed 64 samples of the previous window
before each 512-sample window and pads the right edge by reflection, while
whisper.cpp pads both edges of the window by reflection.

Only onnx (to parse the protobuf) and numpy are used; no torch.
"""

import hashlib
import io
import json
import os
import re
import struct
import sys
import tempfile
import zipfile

import numpy as np
import onnx
from onnx import numpy_helper

WHEEL_SHA256 = "93b41953d7774b165407fda6b533c119c5803864e367d5034dc626c82cfdf661"
WHEEL_MEMBER = "silero_vad/data/silero_vad.onnx"
WHEEL_METADATA = "silero_vad-5.1.2.dist-info/METADATA"
PACKAGE, VERSION = "silero-vad", (5, 1, 2)

# Bounds on what we read. The real wheel is 5 MB, its ONNX model 2.3 MB: 689
# nodes in all, the two networks' 30 weights among them as Constant nodes.
MAX_WHEEL_BYTES = 64 * 1024 * 1024
MAX_MODEL_BYTES = 32 * 1024 * 1024
MAX_METADATA_BYTES = 1024 * 1024
MAX_NODES = 20_000
MAX_GRAPH_DEPTH = 16
MAX_CONSTANT_ELEMENTS = 4 * 1024 * 1024

GGML_MAGIC = 0x67676D6C
TYPE_F32, TYPE_F16 = 0, 1
F16_MAX = 65504.0

# What whisper.cpp's loader reads: the model type (only logged), the window
# it cuts the audio into and the context the original network is fed with
# (read, not used).
MODEL_TYPE = b"silero-16k"
SAMPLE_RATE = 16000
N_WINDOW = 512
N_CONTEXT = 64

# The tensors whisper.cpp creates, in PyTorch's layout (outermost dimension
# first; ggml lists them the other way round), with the type it expects and
# how the 16 kHz graph must use each one. whisper.cpp's names are the
# PyTorch module's with "_model." in front.
#   name: (shape, ggml type, use)
# use: ("conv", kernel, stride, pad, bias name or None) or ("lstm", which)
TENSORS = {
    "stft.forward_basis_buffer": ((258, 1, 256), TYPE_F16, ("conv", 256, 128, 0, None)),
    "encoder.0.reparam_conv.weight": ((128, 129, 3), TYPE_F16, ("conv", 3, 1, 1, "encoder.0.reparam_conv.bias")),
    "encoder.0.reparam_conv.bias": ((128,), TYPE_F32, None),
    "encoder.1.reparam_conv.weight": ((64, 128, 3), TYPE_F16, ("conv", 3, 2, 1, "encoder.1.reparam_conv.bias")),
    "encoder.1.reparam_conv.bias": ((64,), TYPE_F32, None),
    "encoder.2.reparam_conv.weight": ((64, 64, 3), TYPE_F16, ("conv", 3, 2, 1, "encoder.2.reparam_conv.bias")),
    "encoder.2.reparam_conv.bias": ((64,), TYPE_F32, None),
    "encoder.3.reparam_conv.weight": ((128, 64, 3), TYPE_F16, ("conv", 3, 1, 1, "encoder.3.reparam_conv.bias")),
    "encoder.3.reparam_conv.bias": ((128,), TYPE_F32, None),
    "decoder.rnn.weight_ih": ((512, 128), TYPE_F32, None),
    "decoder.rnn.weight_hh": ((512, 128), TYPE_F32, None),
    "decoder.rnn.bias_ih": ((512,), TYPE_F32, None),
    "decoder.rnn.bias_hh": ((512,), TYPE_F32, None),
    # A 1x1 convolution; whisper.cpp keeps it as a [128, 1] matrix.
    "decoder.decoder.2.weight": ((1, 128, 1), TYPE_F16, ("conv", 1, 1, 0, "decoder.decoder.2.bias")),
    "decoder.decoder.2.bias": ((1,), TYPE_F32, None),
}
GGML_SHAPES = {"decoder.decoder.2.weight": (1, 128)}
ENCODER = [(129, 128, 3), (128, 64, 3), (64, 64, 3), (64, 128, 3)]  # in, out, kernel
LSTM_INPUT, LSTM_HIDDEN = 128, 128
FINAL_CONV_IN, FINAL_CONV_OUT = 128, 1


class ConversionError(Exception):
    pass


# --- reading the wheel ------------------------------------------------------


def read_member(wheel, name, limit):
    try:
        info = wheel.getinfo(name)
    except KeyError:
        raise ConversionError(f"the wheel has no {name}") from None
    if info.file_size > limit:
        raise ConversionError(f"{name} in the wheel is {info.file_size} bytes, more than the {limit} this tool accepts")
    with wheel.open(info) as f:
        data = f.read(limit + 1)
    if len(data) > limit:
        raise ConversionError(f"{name} in the wheel unpacks to more than {limit} bytes")
    return data


def read_wheel(path, expected_sha256):
    try:
        size = os.path.getsize(path)
    except OSError as e:
        raise ConversionError(f"cannot read {path}: {e.strerror}") from None
    if size > MAX_WHEEL_BYTES:
        raise ConversionError(f"{path} is {size} bytes, more than the {MAX_WHEEL_BYTES} this tool accepts")
    with open(path, "rb") as f:
        data = f.read(MAX_WHEEL_BYTES + 1)
    digest = hashlib.sha256(data).hexdigest()
    if digest != expected_sha256:
        raise ConversionError(f"{path} has SHA-256 {digest}, not the pinned {expected_sha256} of "
                              f"{PACKAGE} {'.'.join(map(str, VERSION))}")
    try:
        wheel = zipfile.ZipFile(io.BytesIO(data))
        metadata = read_member(wheel, WHEEL_METADATA, MAX_METADATA_BYTES).decode("utf-8", "replace")
        model = read_member(wheel, WHEEL_MEMBER, MAX_MODEL_BYTES)
    except (zipfile.BadZipFile, zipfile.LargeZipFile) as e:
        raise ConversionError(f"{path} is not a readable wheel: {e}") from None
    fields = dict(re.findall(r"^(Name|Version): *(\S+) *$", metadata, re.M))
    if fields.get("Name") != PACKAGE or fields.get("Version") != ".".join(map(str, VERSION)):
        raise ConversionError(f"the wheel is {fields.get('Name')} {fields.get('Version')}, "
                              f"not {PACKAGE} {'.'.join(map(str, VERSION))}")
    return model, digest


# --- reading the graph ------------------------------------------------------


def parse_model(data):
    try:
        model = onnx.load_model_from_string(data)
    except Exception as e:  # protobuf's errors have no common base worth naming
        raise ConversionError(f"{WHEEL_MEMBER} is not a readable ONNX model: {' '.join(str(e).split())[:300]}") from None
    return model


def subgraphs(node):
    for attribute in node.attribute:
        if attribute.type == onnx.AttributeProto.GRAPH:
            yield attribute.name, attribute.g
        elif attribute.type == onnx.AttributeProto.GRAPHS:
            for g in attribute.graphs:
                yield attribute.name, g


def all_nodes(graph):
    """Every node of a graph and of the graphs nested in it, with a bound on
    their number and nesting."""
    found, stack = [], [(graph, 0)]
    while stack:
        g, depth = stack.pop()
        if depth > MAX_GRAPH_DEPTH:
            raise ConversionError(f"the graph nests more than {MAX_GRAPH_DEPTH} levels deep")
        for node in g.node:
            found.append(node)
            if len(found) > MAX_NODES:
                raise ConversionError(f"the graph has more than {MAX_NODES} nodes")
            for _, sub in subgraphs(node):
                stack.append((sub, depth + 1))
    return found


def tensor_array(tensor, what):
    if tensor.data_location == onnx.TensorProto.EXTERNAL or tensor.external_data:
        raise ConversionError(f"{what} refers to data outside the model file")
    count = 1
    for d in tensor.dims:
        if d < 0:
            raise ConversionError(f"{what} has a negative dimension")
        count *= d
    if count > MAX_CONSTANT_ELEMENTS:
        raise ConversionError(f"{what} has {count} elements, more than the {MAX_CONSTANT_ELEMENTS} this tool accepts")
    try:
        return numpy_helper.to_array(tensor)
    except Exception as e:
        raise ConversionError(f"{what} cannot be read: {' '.join(str(e).split())[:200]}") from None


def attribute(node, name, default=None):
    for a in node.attribute:
        if a.name == name:
            return onnx.helper.get_attribute_value(a)
    return default


def sixteen_khz_branch(graph):
    """The then- or else-branch of the If that the sample rate's comparison
    with 16000 selects."""
    constants = {}
    for node in graph.node:
        if node.op_type == "Constant" and node.attribute and node.attribute[0].name == "value":
            constants[node.output[0]] = tensor_array(node.attribute[0].t, f"constant {node.output[0]}")
    for t in graph.initializer:
        constants[t.name] = tensor_array(t, f"initializer {t.name}")
    sr_inputs = [i.name for i in graph.input if i.name == "sr"]
    if not sr_inputs:
        raise ConversionError("the model has no 'sr' input: not the Silero VAD graph this tool knows")
    for node in graph.node:
        if node.op_type != "If":
            continue
        condition = next((n for n in graph.node if n.op_type == "Equal" and node.input[0] in n.output), None)
        if condition is None or "sr" not in condition.input:
            continue
        other = [i for i in condition.input if i != "sr"]
        if len(other) != 1 or other[0] not in constants or constants[other[0]].size != 1:
            continue
        rate = int(constants[other[0]].reshape(-1)[0])
        branches = dict(subgraphs(node))
        if rate == SAMPLE_RATE and "then_branch" in branches:
            return branches["then_branch"]
        if rate != SAMPLE_RATE and "else_branch" in branches:
            return branches["else_branch"]
    raise ConversionError("no branch of the graph is chosen by sr == 16000: not the Silero VAD graph this tool knows")


class Branch:
    """The 16 kHz network: its nodes, which node makes each value, and the
    constant tensors by name."""

    def __init__(self, graph):
        self.nodes = all_nodes(graph)
        self.producer = {}
        for node in self.nodes:
            for output in node.output:
                self.producer[output] = node
        self.values = {}
        self.weights = {}  # PyTorch name -> ONNX value name
        sources = [(n.output[0], n.attribute[0].t) for n in self.nodes
                   if n.op_type == "Constant" and n.attribute and n.attribute[0].name == "value"
                   and n.attribute[0].type == onnx.AttributeProto.TENSOR]
        stack = [graph]
        while stack:
            g = stack.pop()
            sources += [(t.name, t) for t in g.initializer]
            stack += [sub for node in g.node for _, sub in subgraphs(node)]
        for value_name, tensor in sources:
            self.values[value_name] = tensor_array(tensor, f"constant {value_name}")
            # The exporter names a weight's constant "<scope>__<PyTorch name>".
            torch_name = value_name.rsplit("__", 1)[-1]
            if torch_name in TENSORS:
                if torch_name in self.weights:
                    raise ConversionError(f"the 16 kHz network holds {torch_name} twice")
                self.weights[torch_name] = value_name

    def small(self, name):
        if name not in self.values:
            raise ConversionError(f"{name} is not a constant")
        return [int(v) for v in self.values[name].reshape(-1)]

    def consumers(self, value_name):
        return [n for n in self.nodes if value_name in n.input]

    def gate_blocks(self, name):
        """What a value is made of, when it is Slices of constants put
        together by Concat and Unsqueeze: (PyTorch name, start, end) blocks in
        order."""
        node = self.producer.get(name)
        if node is None:
            raise ConversionError(f"{name} is not computed in the 16 kHz network")
        if node.op_type == "Unsqueeze":
            return self.gate_blocks(node.input[0])
        if node.op_type == "Concat":
            if attribute(node, "axis") != 0:
                raise ConversionError(f"{node.name} joins the LSTM's weights along axis {attribute(node, 'axis')}")
            return [block for i in node.input for block in self.gate_blocks(i)]
        if node.op_type == "Slice":
            source = next((t for t, v in self.weights.items() if v == node.input[0]), None)
            if source is None:
                raise ConversionError(f"{node.name} slices {node.input[0]}, which is no LSTM weight")
            starts, ends = self.small(node.input[1]), self.small(node.input[2])
            axes = self.small(node.input[3]) if len(node.input) > 3 and node.input[3] else [0]
            steps = self.small(node.input[4]) if len(node.input) > 4 and node.input[4] else [1]
            if axes != [0] or steps != [1] or len(starts) != 1 or len(ends) != 1:
                raise ConversionError(f"{node.name} slices the LSTM's weights other than by rows")
            return [(source, starts[0], ends[0])]
        raise ConversionError(f"the LSTM's weights pass through a {node.op_type} node, which this tool does not follow")


def checked_weights(branch):
    """The weights by PyTorch name, once the graph is seen to use them as
    whisper.cpp's ggml graph does."""
    missing = [name for name in TENSORS if name not in branch.weights]
    if missing:
        raise ConversionError(f"the 16 kHz network is missing {', '.join(missing)}")
    arrays = {}
    for name, (shape, ttype, use) in TENSORS.items():
        value = branch.values[branch.weights[name]]
        if value.dtype != np.float32:
            raise ConversionError(f"{name} is {value.dtype}, not float32")
        if value.shape != shape:
            raise ConversionError(f"{name} has shape {list(value.shape)}, whisper.cpp expects {list(shape)}")
        if not np.all(np.isfinite(value)):
            raise ConversionError(f"{name} holds values that are not finite")
        if ttype == TYPE_F16 and np.max(np.abs(value)) > F16_MAX:
            raise ConversionError(f"{name} holds values beyond half precision, which whisper.cpp stores it in")
        arrays[name] = value
        if use is None:
            continue
        _, kernel, stride, pad, bias = use
        convs = [n for n in branch.consumers(branch.weights[name]) if n.op_type == "Conv"]
        if not convs:
            raise ConversionError(f"{name} is not the weight of a convolution in the 16 kHz network")
        for conv in convs:
            got = (attribute(conv, "kernel_shape"), attribute(conv, "strides", [1]), attribute(conv, "pads", [0, 0]),
                   attribute(conv, "dilations", [1]), attribute(conv, "group", 1))
            if got != ([kernel], [stride], [pad, pad], [1], 1) or attribute(conv, "auto_pad", b"NOTSET") != b"NOTSET":
                raise ConversionError(f"{name}'s convolution has kernel, strides, pads, dilations, group {got}; "
                                      f"whisper.cpp computes kernel {kernel}, stride {stride}, padding {pad}")
            conv_bias = conv.input[2] if len(conv.input) > 2 else ""
            if (bias is None) != (conv_bias == "") or (bias is not None and conv_bias != branch.weights[bias]):
                raise ConversionError(f"{name}'s convolution does not add {bias or 'no bias'} as whisper.cpp does")

    # The short-time Fourier transform pads its input by reflection, as
    # ggml_pad_reflect_1d does.
    stft = branch.consumers(branch.weights["stft.forward_basis_buffer"])[0]
    node, hops = branch.producer.get(stft.input[0]), 0
    while node is not None and node.op_type in ("Unsqueeze", "Reshape") and hops < 4:
        node, hops = branch.producer.get(node.input[0]), hops + 1
    if node is None or node.op_type != "Pad" or attribute(node, "mode") != b"reflect":
        raise ConversionError("the 16 kHz network does not pad the STFT's input by reflection")

    # whisper.cpp cuts the LSTM's preactivations into input, forget, cell and
    # output gates, PyTorch's order; ONNX's LSTM wants input, output, forget,
    # cell. The graph must be reordering PyTorch-ordered constants into that.
    h = LSTM_HIDDEN
    onnx_order = [(0, h), (3 * h, 4 * h), (h, 3 * h)]
    expected = {
        1: [("decoder.rnn.weight_ih", a, b) for a, b in onnx_order],
        2: [("decoder.rnn.weight_hh", a, b) for a, b in onnx_order],
        3: [("decoder.rnn.bias_ih", a, b) for a, b in onnx_order] + [("decoder.rnn.bias_hh", a, b) for a, b in onnx_order],
    }
    lstms = [n for n in branch.nodes if n.op_type == "LSTM"]
    if not lstms:
        raise ConversionError("the 16 kHz network has no LSTM node")
    for lstm in lstms:
        if attribute(lstm, "hidden_size") != h or attribute(lstm, "direction", b"forward") != b"forward" \
                or attribute(lstm, "activations") is not None or attribute(lstm, "clip") is not None \
                or attribute(lstm, "input_forget", 0) != 0 or attribute(lstm, "layout", 0) != 0:
            raise ConversionError("the LSTM is not a plain forward LSTM of 128 units, which whisper.cpp computes")
        for index, blocks in expected.items():
            got = branch.gate_blocks(lstm.input[index])
            if got != blocks:
                raise ConversionError(f"the LSTM's {('W', 'R', 'B')[index - 1]} input is made of {got}; "
                                      f"expected PyTorch-ordered gates reordered as {blocks}")
    return arrays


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


def write_model(out, arrays):
    out.write(struct.pack("<Ii", GGML_MAGIC, len(MODEL_TYPE)))
    out.write(MODEL_TYPE)
    out.write(struct.pack("<3i", *VERSION))
    out.write(struct.pack("<2i", N_WINDOW, N_CONTEXT))
    out.write(struct.pack("<i", len(ENCODER)))
    for layer in ENCODER:
        out.write(struct.pack("<3i", *layer))
    out.write(struct.pack("<4i", LSTM_INPUT, LSTM_HIDDEN, FINAL_CONV_IN, FINAL_CONV_OUT))
    for name, (_, ttype, _) in TENSORS.items():
        data = arrays[name].reshape(GGML_SHAPES.get(name, arrays[name].shape))
        data = np.ascontiguousarray(data, dtype="<f2" if ttype == TYPE_F16 else "<f4")
        dims = data.shape[::-1]  # ggml lists the innermost dimension first
        encoded = f"_model.{name}".encode()
        out.write(struct.pack(f"<3i{len(dims)}i", len(dims), len(encoded), ttype, *dims))
        out.write(encoded)
        out.write(data)


def convert(wheel_path, output, expected_sha256=WHEEL_SHA256):
    model_bytes, wheel_sha256 = read_wheel(wheel_path, expected_sha256)
    model = parse_model(model_bytes)
    arrays = checked_weights(Branch(sixteen_khz_branch(model.graph)))

    target_dir = os.path.dirname(os.path.abspath(output))
    fd, temp = tempfile.mkstemp(prefix=f".{os.path.basename(output)}.", suffix=".part", dir=target_dir)
    try:
        with os.fdopen(fd, "wb") as f:
            writer = HashingWriter(f)
            write_model(writer, arrays)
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
    return {"size": writer.size, "sha256": writer.sha.hexdigest(), "wheel_sha256": wheel_sha256}


def main(argv):
    args = argv[1:]
    expected = WHEEL_SHA256
    if len(args) == 4 and args[0] == "--wheel-sha256" and re.fullmatch(r"[0-9a-f]{64}", args[1]):
        expected, args = args[1], args[2:]
    if len(args) != 2 or args[0].startswith("-"):
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2
    try:
        result = convert(args[0], args[1], expected)
    except (ConversionError, OSError) as e:
        print(f"convert-silero-vad: {e}", file=sys.stderr)
        return 1
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
