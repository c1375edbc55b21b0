// The page: a picture beside the three effects, seed and amount controls, PNG downloads.
// A classic script (no modules), so that the page works opened from file:// as from a server.
'use strict';

const $ = (id) => document.getElementById(id);
const state = { fx: null, source: null, name: 'test-card' };

// A picture to start from: colour ramps, grey steps and a few shapes, all opaque.
function drawTestCard(width, height) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext('2d');
  const hue = g.createLinearGradient(0, 0, width, 0);
  for (let i = 0; i <= 6; ++i)
    hue.addColorStop(i / 6, `hsl(${i * 60}, 85%, 55%)`);
  g.fillStyle = hue;
  g.fillRect(0, 0, width, height * 0.55);
  const shade = g.createLinearGradient(0, 0, 0, height * 0.55);
  shade.addColorStop(0, 'rgba(255,255,255,0.35)');
  shade.addColorStop(1, 'rgba(0,0,0,0.45)');
  g.fillStyle = shade;
  g.fillRect(0, 0, width, height * 0.55);
  for (let i = 0; i < 8; ++i) {
    const v = Math.round((i * 255) / 7);
    g.fillStyle = `rgb(${v},${v},${v})`;
    g.fillRect((i * width) / 8, height * 0.55, width / 8 + 1, height * 0.2);
  }
  g.fillStyle = '#20242b';
  g.fillRect(0, height * 0.75, width, height * 0.25);
  g.fillStyle = '#f2c14e';
  g.beginPath();
  g.arc(width * 0.2, height * 0.87, height * 0.09, 0, 2 * Math.PI);
  g.fill();
  g.fillStyle = '#e8e8e8';
  g.font = `${Math.round(height * 0.1)}px sans-serif`;
  g.fillText('velEffect', width * 0.35, height * 0.91);
  return g.getImageData(0, 0, width, height);
}

// What the seed field holds, 0 when empty; apply says what is wrong with anything else.
function seed() {
  const text = $('seed').value.trim();
  return text === '' ? 0 : Number(text);
}

// The slider's percentage as a fraction, as velfx --amount takes "37%".
function options() {
  return { seed: seed(), amount: Number($('amount').value) / 100 };
}

function status(text) {
  $('status').textContent = text;
}

function show(canvas, image) {
  canvas.width = image.width;
  canvas.height = image.height;
  canvas.getContext('2d').putImageData(image, 0, 0);
}

// Renders every effect from the source, as the controls say.
function render() {
  if (!state.fx || !state.source)
    return;
  const started = performance.now();
  try {
    for (const effect of state.fx.effects())
      show($(`effect-${effect.index}`), state.fx.apply(effect.name, state.source, options()));
    const ms = (performance.now() - started).toFixed(0);
    status(`${state.source.width} x ${state.source.height}: three effects in ${ms} ms`);
  } catch (error) {
    status(error.message);
  }
  document.body.dataset.rendered = String(Number(document.body.dataset.rendered || 0) + 1);
}

function useSource(image, name) {
  state.source = image;
  state.name = name;
  show($('source'), image);
  $('source-size').textContent = `${image.width} x ${image.height}`;
  render();
}

async function openFile(file) {
  if (!file)
    return;
  status(`opening ${file.name}…`);
  try {
    const bitmap = await createImageBitmap(file);
    const canvas = document.createElement('canvas');
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const g = canvas.getContext('2d');
    g.drawImage(bitmap, 0, 0);
    bitmap.close();
    useSource(g.getImageData(0, 0, canvas.width, canvas.height),
              file.name.replace(/\.[^.]*$/, '') || 'picture');
  } catch (error) {
    status(`${file.name}: not a picture this browser can open (${error.message})`);
  }
}

function download(canvas, effectName) {
  canvas.toBlob((blob) => {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    const key = effectName.toLowerCase().replace(/ /g, '-');
    link.download = `${state.name}-${key}-${seed()}.png`;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  }, 'image/png');
}

function addFigures(fx) {
  for (const effect of fx.effects()) {
    const figure = document.createElement('figure');
    const canvas = document.createElement('canvas');
    canvas.id = `effect-${effect.index}`;
    const caption = document.createElement('figcaption');
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = effect.name;
    name.title = effect.description;
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = 'Download PNG';
    button.addEventListener('click', () => download(canvas, effect.name));
    caption.append(name, button);
    figure.append(canvas, caption);
    $('frames').append(figure);
  }
}

function wireControls() {
  $('file').addEventListener('change', (e) => openFile(e.target.files[0]));
  $('seed').addEventListener('input', render);
  $('new-seed').addEventListener('click', () => {
    $('seed').value = String(crypto.getRandomValues(new Uint32Array(1))[0]);
    render();
  });
  $('amount').addEventListener('input', () => {
    $('amount-value').textContent = `${$('amount').value} %`;
    render();
  });
  document.addEventListener('dragover', (e) => {
    e.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    document.body.classList.remove('dragging');
    openFile(e.dataTransfer.files[0]);
  });
}

async function start() {
  status('loading the effects…');
  try {
    state.fx = await velEffect.load();
  } catch (error) {
    status(error.message);
    return;
  }
  addFigures(state.fx);
  wireControls();
  useSource(drawTestCard(640, 360), 'test-card');
}

start();
