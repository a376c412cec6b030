// Every text the interface shows, in Ukrainian and English under the same keys.
import { currentPlatform, type Platform } from "./platform";

export type Language = "uk" | "en";
export const LANGUAGES: readonly Language[] = ["uk", "en"];

export const SHORTCUT_ACCELERATOR = "Control+Space";
export const ESCAPE_ACCELERATOR = "Escape";
/** The two keys as their caps are written on screen. */
export const SHORTCUT_KEY_CAP = "Ctrl+Space";
export const ESCAPE_KEY_CAP = "Esc";

const withAccelerator = (text: string) => text.replace("{accelerator}", SHORTCUT_ACCELERATOR);

const uk = {
  nav: { home: "Транскрипти", configuration: "Налаштування", history: "Історія" },
  sectionsLabel: "Розділи",
  systemLabel: "Система",
  homeAria: "Головна",
  desktopShortcutUnavailable: withAccelerator("{accelerator} працює лише в застосунку"),
  shortcutEnabled: withAccelerator("{accelerator} увімкнено"),
  shortcutUnavailable: "Комбінація клавіш недоступна",
  // Desktops that hear global keys their own way (the capability record of a Linux core).
  shortcutBinding: {
    portalSet: "Комбінацію клавіш задано в налаштуваннях системи",
    bindCommand: "Призначте клавішу для `dorvel toggle` у налаштуваннях клавіатури",
    howTo: {
      gnome:
        "GNOME не дозволяє застосункам призначати глобальні комбінації клавіш. Відкрийте Параметри → Клавіатура → Клавіатурні скорочення → Власні скорочення й додайте команду `dorvel toggle` з комбінацією Ctrl+Space.",
      kde: "KDE Plasma не дозволяє застосункам призначати глобальні комбінації клавіш. Відкрийте Параметри системи → Клавіатура → Скорочення → Додати нове → Команда й укажіть `dorvel toggle` з комбінацією Ctrl+Space.",
      sway: "sway не дозволяє застосункам призначати глобальні комбінації клавіш. Додайте до конфігурації sway рядок `bindsym Ctrl+space exec dorvel toggle`, а щоб диктувати, доки клавіші натиснуто, ще й `bindsym --release Ctrl+space exec dorvel stop`.",
      other:
        "Це середовище не дозволяє застосункам призначати глобальні комбінації клавіш. У його налаштуваннях клавіатури призначте комбінацію команді `dorvel toggle`.",
    },
    moreCommands: "Так само можна призначити `dorvel cancel` і `dorvel pause`.",
    // What starts a dictation where it is not Control+Space (the home screen's stat and chip).
    keyName: { desktopShortcut: "Ваша комбінація", toggleCommand: "`dorvel toggle`" },
  },

  status: { idle: "Готово", recording: "Запис", paused: "Пауза", transcribing: "Розпізнавання" },
  readiness: {
    checking: "Перевіряємо",
    modelNeeded: "Потрібна модель",
    installing: "Встановлення",
    noMicrophone: "Немає мікрофона",
  },
  targetFallback: "Буфер обміну",
  stats: { startRecording: "Почати запис", sessionWords: "Слів у сесії", historyItems: "Записів в історії" },
  modelMissing: { notice: "Для режиму «{preset}» потрібна модель {model} ({size}).", openModels: "Відкрити моделі" },
  recording: { record: "Запис", stop: "Стоп", cancel: "Скасувати" },
  result: {
    title: "Останній текст",
    boxLabel: "Останній текст, можна редагувати",
    placeholder: "Текст зʼявиться тут.",
    copy: "Копіювати",
    paste: "Вставити",
    copied: "Скопійовано",
    pasted: "Вставлено",
    onClipboard: "Скопійовано, вставте через Ctrl+V",
    autoPasteTimeout:
      "Автоматичне вставляння не завершилось за {seconds}. Текст скопійовано в буфер обміну.",
    autoPasteFailed: "Автоматичне вставляння не спрацювало, але текст скопійовано в буфер обміну.",
  },
  models: {
    title: "Моделі",
    readyCount: "готово",
    checkingTitle: "Перевіряємо локальні моделі",
    checkingDescription: "Застосунок дивиться, які моделі вже є на цьому Mac.",
    retry: "Повторити",
    cancelled: "Встановлення моделі скасовано.",
    failed: "Не вдалося встановити модель. Перевірте інтернет і спробуйте ще раз.",
    installRequired: "Потрібно встановити",
    installing: "Встановлення",
    fixRequired: "Потрібно виправити",
    ready: "Готово",
    available: "Доступно",
    needsDownload: "Потрібно завантажити",
    cancel: "Скасувати",
    fix: "Виправити",
    prepare: "Підготувати",
    download: "Завантажити",
    remove: "Видалити",
    keep: "Залишити",
    removeTitle: "Видалити {model}?",
    removeDescription: "Файл моделі буде видалено з цього компʼютера, і звільниться {size}. Завантажити її знову можна будь-коли.",
    removeInUse: "Цю модель використовує поточний режим «{preset}»: без неї диктовка не почнеться.",
    removeFailed: "Не вдалося видалити модель.",
    of: "з",
    phases: {
      downloading: "Завантаження",
      copying: "Копіювання",
      validating: "Перевірка",
      complete: "Готово",
      cancelled: "Скасовано",
      error: "Помилка",
    },
    about: {
      max: {
        for: "Для режиму «Максимальна точність»",
        description: "Найбільша перевірена модель Whisper для максимальної точності; близько 1,1 ГБ.",
      },
      quality: {
        for: "Для режиму «Якість»",
        description: "Швидка якісна Turbo-модель для довшої або важливої української диктовки.",
      },
      medium: {
        for: "Для режиму «Точний баланс»",
        description: "Сильніша збалансована модель для змішаної диктовки з помірним навантаженням.",
      },
      fast: {
        for: "Для режимів «Баланс» і «Економний»",
        description: "Легша модель для швидшої диктовки та меншого навантаження.",
      },
    },
  },
  onboarding: {
    title: "Перший запуск",
    heading: "Локальна диктовка",
    description:
      "Кілька швидких кроків, щоб голос одразу перетворювався на текст і вставлявся у поточне поле.",
    steps: { model: "Модель", permissions: "Дозволи", ready: "Готово" },
    checkingTitle: "Перевіряємо локальну модель",
    checkingDescription: "Зараз перевіряємо, чи модель уже є на цьому Mac.",
    modelTitle: "Завантажити локальну модель",
    modelDescription: "Модель зберігається на цьому Mac і потрібна для розпізнавання без cloud-сервісів.",
    modelDownload: "Розмір завантаження: {size}",
    openModels: "Відкрити моделі",
    permissionsTitle: "Дозволити мікрофон і вставляння",
    permissionsDescription:
      "macOS може попросити доступ під час першого запису. Мікрофон потрібен для диктовки, керування компʼютером - для автоматичного вставляння тексту.",
    microphoneReady: "Мікрофон готовий для диктовки.",
    microphoneWaiting: "Якщо macOS ще не питала доступ, вона зробить це під час першого запису.",
    microphoneTitle: "Мікрофон",
    pasteReady: "Автоматичне вставляння готове.",
    pasteWaiting: "Увімкніть доступ, якщо macOS попросить керування компʼютером.",
    pasteTitle: "Вставляння",
    refresh: "Оновити",
    goToDictation: "Перейти до диктовки",
    readyTitle: "Готово до диктовки",
    readyDescription:
      "Натискайте Ctrl+Space, говоріть українською, а текст буде скопійовано і вставлено в активне поле.",
    readyDescriptionClipboard:
      "Диктуйте своєю комбінацією клавіш, говоріть українською, а Dorvel покладе текст у буфер обміну, щоб ви вставили його через Ctrl+V.",
    startDictating: "Почати диктувати",
  },
  language: {
    title: "Мова",
    current: "Інтерфейс і диктовка",
    options: {
      uk: { label: "Українська", description: "Інтерфейс і розпізнавання українською." },
      en: { label: "English", description: "Інтерфейс і розпізнавання англійською." },
    },
  },
  startAtLogin: {
    title: "Запуск",
    toggleTitle: "Запускати під час входу",
    description: "Dorvel запуститься в області сповіщень, щойно ви ввійдете в систему, і Control+Space працюватиме одразу.",
  },
  pasteAutomation: {
    title: "Вставляння",
    submitTitle: "Надсилати після вставляння",
    submitDescription: "Після диктовки Dorvel вставить текст в активне поле й натисне Enter.",
    keepClipboardTitle: "Зберігати буфер обміну",
    keepClipboardDescription:
      "Після вставляння Dorvel поверне в буфер обміну те, що там було до диктовки. Продиктований текст не потрапляє до історії буфера.",
    enabled: "Увімкнено",
    disabled: "Вимкнено",
  },
  whileSpeaking: {
    title: "Під час диктування",
    liveWordsTitle: "Показувати слова, поки я говорю",
    liveWordsDescription:
      "Над карткою запису зʼявляються вже розпізнані слова. Розпізнавання йде під час запису в будь-якому разі, тож текст вставляється одразу після зупинки.",
    idleTitle: "Тримати модель у памʼяті",
    idleDescription:
      "Стільки часу після останньої диктовки модель лишається завантаженою, щоб наступна почалася без очікування; потім памʼять звільняється.",
    minutes: "{count} хв",
    hour: "1 год",
  },
  privacy: {
    title: "Приватність",
    analyticsTitle: "Надсилати анонімну статистику",
    analyticsDescription:
      "Лише назви подій (наприклад, що почалася диктовка або встановлено модель) і випадковий ідентифікатор. Ні звук, ні текст ніколи не залишають компʼютер.",
    noOrigin: "Ця збірка нічого не надсилає: у ній немає адреси, куди надсилати статистику.",
  },
  userWords: {
    vocabularyTitle: "Словник",
    vocabularyDescription:
      "Імена, назви продуктів і терміни, які модель має впізнавати, будь-якою з двох мов. Одне слово або фраза в рядку.",
    vocabularyLabel: "Слова словника, по одному в рядку",
    vocabularyCount: { one: "слово", few: "слова", many: "слів", other: "слова" },
    save: "Зберегти",
    leftOut: "Не вмістилися в підказку моделі під час останньої диктовки: {words}.",
    replacementsTitle: "Заміни",
    replacementsDescription:
      "Коли ви кажете фразу ліворуч, у тексті буде написано те, що праворуч. Заміни діють до форматування й для повторного вставляння з історії. Порожнє поле праворуч прибирає фразу.",
    spoken: "Коли я кажу",
    written: "Написати",
    removes: "(прибрати фразу)",
    exactCase: "З урахуванням регістру",
    insideWords: "Також усередині слів",
    add: "Додати",
    moveUp: "Вище",
    moveDown: "Нижче",
    remove: "Видалити",
    importFile: "Імпортувати з файлу",
    exportFile: "Експортувати у файл",
    fileHint: "Текстовий файл: один рядок «сказане => написане».",
    imported: "Додано замін: {count}.",
    importProblem: "Рядок {line}: {reason}",
    exported: "Заміни збережено у файл {path}.",
    noReplacements: "Замін ще немає.",
    appsTitle: "Формат для застосунків",
    appsDescription:
      "Застосунок зі списку отримує свій формат тексту, решта — загальний. Наприклад, оригінал у терміналі, лист у поштовій програмі.",
    addCurrentApp: "Додати застосунок, у який ви щойно диктували",
    addCurrentAppNamed: "Додати застосунок, у який ви щойно диктували: {app}",
    noTargetYet: "Спершу продиктуйте текст у потрібний застосунок.",
    appModeLabel: "Формат для {app}",
    noApps: "Усі застосунки отримують загальний формат.",
    setAsideTitle: "Ці записи у файлі стану не вдалося прочитати; їх збережено окремо й не змінено:",
    setAsideEntry: "{list}, запис {position}: {reason}",
    setAsideLists: { vocabulary: "Словник", replacements: "Заміни", appModes: "Формат для застосунків", setAside: "Відкладене" },
    dismissSetAside: "Прибрати",
    entryProblems: {
      "not-text": "це не текст",
      "not-entry": "запис має не той вигляд",
      empty: "порожній запис",
      "too-long": "задовгий запис",
      "control-character": "містить керівний символ",
      "unknown-mode": "невідомий формат",
      "too-many": "у списку забагато записів",
      "not-list": "це не список",
      "no-arrow": "немає «=>» між сказаним і написаним",
    },
    loadFailed: "Не вдалося прочитати словник і заміни.",
  },
  formatTitle: "Формат тексту",
  performanceTitle: "Продуктивність",
  local: "Локально",
  permissions: {
    title: "Дозволи",
    open: "Відкрити",
    refresh: "Оновити",
    microphoneTitle: "Мікрофон",
    accessibilityTitle: "Керування компʼютером",
    shortcutTitle: "Глобальна комбінація клавіш",
    words: {
      ready: "Готово",
      pending: "Очікує",
      checking: "Перевіряємо",
      needsAccess: "Потрібен доступ",
      available: "Доступно",
      desktopOnly: "Лише в застосунку",
      clipboard: "Буфер обміну",
      viaDesktop: "Через систему",
    },
    details: {
      microphoneReady: "Запис уже успішно запускався в цій сесії.",
      microphoneFailed: "Остання спроба запису не вдалася. Перевірте доступ до мікрофона в macOS.",
      microphonePreview: "Доступ до мікрофона перевіряється в застосунку.",
      waiting: "Очікуємо перевірку дозволів.",
      microphoneStatus: "Дозвіл macOS: {permission}. Вхід: {detail}",
      accessibilityPreview: "Керування компʼютером перевіряється в застосунку.",
      accessibilityGranted: "Автоматичне вставляння в інші застосунки готове.",
      accessibilityMissing: "Потрібно для автоматичного вставляння в інші застосунки.",
      pasteConsent:
        "Система один раз спитає, чи може Dorvel натискати клавіші вставляння. Натисніть «Відкрити», щоб відповісти; доти текст лишається в буфері обміну.",
      pasteClipboard:
        "Тут жоден застосунок не може натискати клавіші за вас, тож Dorvel кладе текст у буфер обміну: вставте його Ctrl+V.",
    },
    values: {
      authorized: "надано",
      not_determined: "ще не запитували",
      denied: "відхилено",
      restricted: "обмежено",
      unavailable: "недоступно",
    },
    inputs: {
      noDevice: "типовий пристрій введення не знайдено",
      noConfig: "пристрій є, але його налаштування недоступні",
    },
  },
  history: {
    title: "Історія",
    clear: "Очистити",
    copy: "Копіювати",
    paste: "Вставити",
    emptyTitle: "Історія поки порожня",
    emptyDescription:
      "Після першої диктовки тут зʼявиться останній текст, час, режим і кнопки копіювання або вставляння.",
    home: "Перейти до транскриптів",
  },
  updates: {
    title: "Оновлення",
    version: "Версія",
    ready: "Готово до перевірки",
    checking: "Перевіряємо оновлення...",
    latest: "Встановлена остання версія.",
    available: "Доступна версія {version}. Завантажуємо...",
    downloadingUnknown: "Завантажуємо пакет оновлення...",
    downloaded: "Оновлення завантажено.",
    installedRestarting: "Оновлення встановлено. Перезапускаємо...",
    failed: "Не вдалося перевірити або встановити оновлення.",
    check: "Перевірити",
    checkingButton: "Перевіряємо...",
    // Where the check could only fail, the panel says why there is none.
    source: {
      package: "Dorvel встановлено пакетом системи: оновлення надходять через її менеджер пакетів (наприклад, `apt`).",
      none: "Ця збірка не має каналу оновлень, тож не перевіряє їх.",
      unbundled: "Ця копія Dorvel запущена з теки збирання й не може оновити себе сама.",
    },
  },
  overlay: {
    transcribing: "Розпізнавання",
    recording: "Записую...",
    paused: "Пауза",
    noSpeech: "Нічого не записано",
    cancelled: "Скасовано",
    stop: "стоп",
    pause: "пауза",
    resume: "продовжити",
    cancel: "скасувати",
    // The key cap where the user's own shortcut stops the dictation.
    ownShortcut: "ваша комбінація",
    transcribingHint: "Обробка локально",
    cancelledHint: "Текст не вставлявся",
    errorHint: "Перевірте додаток",
    modelMissing: "Спершу встановіть модель",
    modelMissingHint: "Dorvel → Налаштування → Моделі",
    behind: "Розпізнавання відстає на {seconds} с",
  },
  errors: {
    modelRequired: "Спочатку встановіть локальну модель для вибраного режиму.",
    pasteFailed: "Автоматичне вставляння не спрацювало, але текст скопійовано в буфер обміну.",
    pasteTimeout: "Автоматичне вставляння не завершилось вчасно. Текст скопійовано в буфер обміну.",
    pasteNotAllowed:
      "Автоматичне вставляння потребує дозволу натискати клавіші в інших застосунках. Текст лишається в буфері обміну.",
    transcriptionTimeout:
      "Розпізнавання не завершилось за {seconds}. Локальний рушій розпізнавання міг зависнути або ще завантажує модель.",
    transcriptionFailed: "Не вдалося розпізнати запис.",
    recordingBusy: "Запис уже триває.",
    recordingFailed: "Запис не почався: мікрофон недоступний.",
    clipboard: "Не вдалося покласти текст у буфер обміну.",
    stateRead: "Не вдалося прочитати збережені налаштування й історію. Файл залишено без змін.",
    stateWrite: "Не вдалося зберегти налаштування.",
    startAtLogin: "Не вдалося змінити запуск під час входу.",
    settingsPane: "Не вдалося відкрити налаштування системи.",
    telemetrySetting: "Не вдалося зберегти налаштування анонімної статистики.",
    unknown: "Щось пішло не так.",
    details: "Подробиці",
    dismiss: "Закрити повідомлення",
  },
  units: {
    seconds: { one: "секунду", few: "секунди", many: "секунд", other: "секунди" },
    milliseconds: "{count} мс",
    audioFormat: "{rate} Гц / {channels}",
    channels: { one: "канал", few: "канали", many: "каналів", other: "каналу" },
    megabytes: "МБ",
    gigabytes: "ГБ",
    perSecond: "{size}/с",
    secondsLeft: "ще близько {count} с",
    minutesLeft: "ще близько {count} хв",
  },
};

export type Texts = typeof uk;

const en: Texts = {
  nav: { home: "Transcripts", configuration: "Settings", history: "History" },
  sectionsLabel: "Sections",
  systemLabel: "System",
  homeAria: "Home",
  desktopShortcutUnavailable: withAccelerator("{accelerator} is available in the desktop app"),
  shortcutEnabled: withAccelerator("{accelerator} enabled"),
  shortcutUnavailable: "Shortcut unavailable",
  shortcutBinding: {
    portalSet: "Shortcut set in the desktop's settings",
    bindCommand: "Bind `dorvel toggle` to a key in the keyboard settings",
    howTo: {
      gnome:
        "GNOME does not give apps a global shortcut. In Settings → Keyboard → Keyboard Shortcuts → Custom Shortcuts, add the command `dorvel toggle` on Ctrl+Space.",
      kde: "KDE Plasma does not give apps a global shortcut. In KDE's settings → Keyboard → Shortcuts → Add New → Command, enter `dorvel toggle` on Ctrl+Space.",
      sway: "sway does not give apps a global shortcut. Add `bindsym Ctrl+space exec dorvel toggle` to the sway config, and to dictate while the keys are held, also `bindsym --release Ctrl+space exec dorvel stop`.",
      other: "This desktop does not give apps a global shortcut. In its keyboard settings, bind a key to the command `dorvel toggle`.",
    },
    moreCommands: "`dorvel cancel` and `dorvel pause` can be bound the same way.",
    keyName: { desktopShortcut: "Your shortcut", toggleCommand: "`dorvel toggle`" },
  },

  status: { idle: "Ready", recording: "Recording", paused: "Paused", transcribing: "Transcribing" },
  readiness: {
    checking: "Checking",
    modelNeeded: "Model needed",
    installing: "Installing",
    noMicrophone: "No microphone",
  },
  targetFallback: "Clipboard",
  stats: { startRecording: "Start recording", sessionWords: "Words this session", historyItems: "History items" },
  modelMissing: { notice: "The {preset} mode needs model {model} ({size}).", openModels: "Open models" },
  recording: { record: "Record", stop: "Stop", cancel: "Cancel" },
  result: {
    title: "Last text",
    boxLabel: "Last text, editable",
    placeholder: "Text will appear here.",
    copy: "Copy",
    paste: "Paste",
    copied: "Copied",
    pasted: "Pasted",
    onClipboard: "Copied, paste with Ctrl+V",
    autoPasteTimeout: "Automatic paste did not finish within {seconds}. Text was copied to clipboard.",
    autoPasteFailed: "Automatic paste failed, but the text was copied to clipboard.",
  },
  models: {
    title: "Models",
    readyCount: "ready",
    checkingTitle: "Checking local models",
    checkingDescription: "Dorvel is checking which models are already on this Mac.",
    retry: "Retry",
    cancelled: "Model installation cancelled.",
    failed: "Could not install the model. Check your internet and try again.",
    installRequired: "Install required",
    installing: "Installing",
    fixRequired: "Fix required",
    ready: "Ready",
    available: "Available",
    needsDownload: "Download required",
    cancel: "Cancel",
    fix: "Fix",
    prepare: "Prepare",
    download: "Download",
    remove: "Remove",
    keep: "Keep",
    removeTitle: "Remove {model}?",
    removeDescription: "The model's file is deleted from this computer, freeing {size}. You can download it again at any time.",
    removeInUse: "The current mode, {preset}, uses this model: dictation will not start without it.",
    removeFailed: "Could not remove the model.",
    of: "of",
    phases: {
      downloading: "Downloading",
      copying: "Copying",
      validating: "Validating",
      complete: "Ready",
      cancelled: "Cancelled",
      error: "Error",
    },
    about: {
      max: {
        for: "For Max Accuracy mode",
        description: "The largest curated Whisper model for the best accuracy; about 1.1 GB.",
      },
      quality: {
        for: "For Quality mode",
        description: "A fast high-quality Turbo model for longer or important dictation.",
      },
      medium: {
        for: "For Balanced+ mode",
        description: "A stronger balanced model for mixed-language dictation with moderate load.",
      },
      fast: {
        for: "For Balanced and Cool modes",
        description: "A lighter model for faster dictation and lower system load.",
      },
    },
  },
  onboarding: {
    title: "First run",
    heading: "Local dictation",
    description: "A few quick steps so your voice turns into text and appears in the active field.",
    steps: { model: "Model", permissions: "Permissions", ready: "Ready" },
    checkingTitle: "Checking local model",
    checkingDescription: "Dorvel is checking whether the model is already on this Mac.",
    modelTitle: "Download a local model",
    modelDescription: "The model stays on this Mac and enables speech recognition without cloud services.",
    modelDownload: "Download size: {size}",
    openModels: "Open models",
    permissionsTitle: "Allow microphone and paste",
    permissionsDescription:
      "macOS may ask for access during the first recording. Microphone is needed for dictation; computer control is needed for automatic paste.",
    microphoneReady: "Microphone is ready for dictation.",
    microphoneWaiting: "If macOS has not asked yet, it will ask during the first recording.",
    microphoneTitle: "Microphone",
    pasteReady: "Automatic paste is ready.",
    pasteWaiting: "Enable access if macOS asks for computer control.",
    pasteTitle: "Paste",
    refresh: "Refresh",
    goToDictation: "Go to dictation",
    readyTitle: "Ready for dictation",
    readyDescription: "Press Ctrl+Space, speak English, and Dorvel will copy and paste the text into the active field.",
    readyDescriptionClipboard:
      "Dictate with your shortcut, speak English, and Dorvel will put the text on the clipboard, ready for Ctrl+V.",
    startDictating: "Start dictating",
  },
  language: {
    title: "Language",
    current: "Interface and dictation",
    options: {
      uk: { label: "Ukrainian", description: "Ukrainian interface and transcription." },
      en: { label: "English", description: "English interface and transcription." },
    },
  },
  startAtLogin: {
    title: "Startup",
    toggleTitle: "Start at login",
    description: "Dorvel starts in the tray when you log in, so Control+Space works right away.",
  },
  pasteAutomation: {
    title: "Paste",
    submitTitle: "Send after paste",
    submitDescription: "After dictation, Dorvel will paste text into the active field and press Enter.",
    keepClipboardTitle: "Keep clipboard",
    keepClipboardDescription:
      "After pasting, Dorvel puts back what the clipboard held before the dictation. Dictated text stays out of clipboard history.",
    enabled: "Enabled",
    disabled: "Off",
  },
  whileSpeaking: {
    title: "While you dictate",
    liveWordsTitle: "Show words while I speak",
    liveWordsDescription:
      "The words recognised so far appear above the recording card. Recognition runs while you speak either way, so the text is pasted as soon as you stop.",
    idleTitle: "Keep the model loaded",
    idleDescription:
      "How long the model stays loaded after the last dictation, so the next one starts without a wait; then its memory is freed.",
    minutes: "{count} min",
    hour: "1 hour",
  },
  privacy: {
    title: "Privacy",
    analyticsTitle: "Send anonymous usage statistics",
    analyticsDescription:
      "Only event names (such as a dictation started or a model installed) and a random identifier. Neither sound nor text ever leaves this computer.",
    noOrigin: "This build sends nothing: it has no address to send statistics to.",
  },
  userWords: {
    vocabularyTitle: "Vocabulary",
    vocabularyDescription:
      "Names, products and terms the model should recognise, in either language. One word or phrase a line.",
    vocabularyLabel: "Vocabulary words, one a line",
    vocabularyCount: { one: "word", few: "words", many: "words", other: "words" },
    save: "Save",
    leftOut: "Did not fit into the model's prompt in the last dictation: {words}.",
    replacementsTitle: "Replacements",
    replacementsDescription:
      "When you say the phrase on the left, the text gets what is on the right. Replacements apply before formatting and when pasting again from History. An empty right side removes the phrase.",
    spoken: "When I say",
    written: "Write",
    removes: "(remove the phrase)",
    exactCase: "Match case",
    insideWords: "Also inside words",
    add: "Add",
    moveUp: "Up",
    moveDown: "Down",
    remove: "Delete",
    importFile: "Import from file",
    exportFile: "Export to file",
    fileHint: "A plain text file: one “spoken => written” a line.",
    imported: "Replacements added: {count}.",
    importProblem: "Line {line}: {reason}",
    exported: "Replacements saved to {path}.",
    noReplacements: "No replacements yet.",
    appsTitle: "Format per application",
    appsDescription:
      "An application in this list gets its own text format; all others get the general one. For example, raw in a terminal, email in the mail client.",
    addCurrentApp: "Add the application you dictate into now",
    addCurrentAppNamed: "Add the application you dictate into now: {app}",
    noTargetYet: "Dictate into the application first.",
    appModeLabel: "Format for {app}",
    noApps: "Every application gets the general format.",
    setAsideTitle: "These entries of the state file could not be read; they are kept apart, unchanged:",
    setAsideEntry: "{list}, entry {position}: {reason}",
    setAsideLists: { vocabulary: "Vocabulary", replacements: "Replacements", appModes: "Format per application", setAside: "Set aside" },
    dismissSetAside: "Remove",
    entryProblems: {
      "not-text": "it is not text",
      "not-entry": "the entry is not in the right form",
      empty: "the entry is empty",
      "too-long": "the entry is too long",
      "control-character": "it holds a control character",
      "unknown-mode": "the format is unknown",
      "too-many": "the list holds too many entries",
      "not-list": "it is not a list",
      "no-arrow": "there is no “=>” between what is said and what is written",
    },
    loadFailed: "Could not read the vocabulary and replacements.",
  },
  formatTitle: "Text format",
  performanceTitle: "Performance",
  local: "Local",
  permissions: {
    title: "Permissions",
    open: "Open",
    refresh: "Refresh",
    microphoneTitle: "Microphone",
    accessibilityTitle: "Computer control",
    shortcutTitle: "Global shortcut",
    words: {
      ready: "Ready",
      pending: "Pending",
      checking: "Checking",
      needsAccess: "Needs access",
      available: "Available",
      desktopOnly: "Desktop only",
      clipboard: "Clipboard",
      viaDesktop: "Via desktop",
    },
    details: {
      microphoneReady: "Recording has already started successfully in this session.",
      microphoneFailed: "The last recording attempt failed. Check microphone access in macOS.",
      microphonePreview: "Microphone access is checked in the desktop app.",
      waiting: "Waiting for permission check.",
      microphoneStatus: "macOS permission: {permission}. Input: {detail}",
      accessibilityPreview: "Accessibility is checked in the desktop app.",
      accessibilityGranted: "Automatic paste into other apps is ready.",
      accessibilityMissing: "Required for automatic paste into other apps.",
      pasteConsent:
        "The desktop asks once whether Dorvel may press the paste keys. Press Open to answer; until then the text stays on the clipboard.",
      pasteClipboard: "Here no app may press keys for you, so Dorvel puts the text on the clipboard: paste it with Ctrl+V.",
    },
    values: {
      authorized: "granted",
      not_determined: "not requested yet",
      denied: "denied",
      restricted: "restricted",
      unavailable: "unavailable",
    },
    inputs: {
      noDevice: "no default input device found",
      noConfig: "the device is there, but its settings cannot be read",
    },
  },
  history: {
    title: "History",
    clear: "Clear",
    copy: "Copy",
    paste: "Paste",
    emptyTitle: "History is empty",
    emptyDescription:
      "After your first dictation, the latest text, time, mode, and copy or paste buttons will appear here.",
    home: "Go to Transcripts",
  },
  updates: {
    title: "Updates",
    version: "Version",
    ready: "Ready to check",
    checking: "Checking for updates...",
    latest: "You are on the latest version.",
    available: "Version {version} is available. Downloading...",
    downloadingUnknown: "Downloading update package...",
    downloaded: "Update downloaded.",
    installedRestarting: "Update installed. Relaunching...",
    failed: "Could not check or install the update.",
    check: "Check",
    checkingButton: "Checking...",
    source: {
      package: "Dorvel was installed as a system package: updates come with its package manager (`apt`, for example).",
      none: "This build has no update feed, so it does not check for updates.",
      unbundled: "This copy of Dorvel runs from a build folder and cannot update itself.",
    },
  },
  overlay: {
    transcribing: "Transcribing",
    recording: "Recording...",
    paused: "Paused",
    noSpeech: "Nothing recorded",
    cancelled: "Cancelled",
    stop: "stop",
    pause: "pause",
    resume: "resume",
    cancel: "cancel",
    ownShortcut: "your shortcut",
    transcribingHint: "Processing locally",
    cancelledHint: "No text was pasted",
    errorHint: "Check the app",
    modelMissing: "Install a model first",
    modelMissingHint: "Dorvel → Settings → Models",
    behind: "Recognition is {seconds} s behind",
  },
  errors: {
    modelRequired: "Install the local model for the selected mode first.",
    pasteFailed: "Automatic paste failed, but the text was copied to clipboard.",
    pasteTimeout: "Automatic paste did not finish in time. Text was copied to clipboard.",
    pasteNotAllowed: "Automatic paste needs permission to press keys in other apps. The text stays on the clipboard.",
    transcriptionTimeout:
      "Transcription did not finish within {seconds}. The local speech engine may have stopped responding or is still loading the model.",
    transcriptionFailed: "The recording could not be transcribed.",
    recordingBusy: "A recording is already running.",
    recordingFailed: "Recording did not start: no microphone.",
    clipboard: "Could not put the text on the clipboard.",
    stateRead: "Could not read the saved settings and history. The file was left as it is.",
    stateWrite: "Could not save the settings.",
    startAtLogin: "Could not change start at login.",
    settingsPane: "Could not open the system settings.",
    telemetrySetting: "Could not save the anonymous statistics setting.",
    unknown: "Something went wrong.",
    details: "Details",
    dismiss: "Dismiss",
  },
  units: {
    seconds: { one: "second", few: "seconds", many: "seconds", other: "seconds" },
    milliseconds: "{count} ms",
    audioFormat: "{rate} Hz / {channels}",
    channels: { one: "ch", few: "ch", many: "ch", other: "ch" },
    megabytes: "MB",
    gigabytes: "GB",
    perSecond: "{size}/s",
    secondsLeft: "about {count} s left",
    minutesLeft: "about {count} min left",
  },
};

// The texts above speak of macOS, where the product began. Elsewhere the same
// places have other names: the computer is not "this Mac", the microphone is
// whatever the sound server offers, and automatic paste needs no permission
// pane but an X11 session that accepts synthetic keys.
type DeepPartial<T> = { [K in keyof T]?: T[K] extends object ? DeepPartial<T[K]> : T[K] };

const linux: Record<Language, DeepPartial<Texts>> = {
  uk: {
    models: { checkingDescription: "Застосунок перевіряє, які моделі вже є на цьому компʼютері." },
    onboarding: {
      checkingDescription: "Зараз перевіряємо, чи модель уже є на цьому компʼютері.",
      modelDescription: "Модель зберігається на цьому компʼютері й потрібна для розпізнавання без хмарних сервісів.",
      permissionsDescription:
        "Мікрофон потрібен для диктовки, а автоматичне вставляння саме натискає Ctrl+V у вікні, де ви працювали.",
      microphoneWaiting: "Підключіть мікрофон або виберіть типовий вхід у налаштуваннях звуку.",
      pasteWaiting:
        "Щоб Dorvel вставляв текст сам, увійдіть у сеанс X11, який приймає синтетичне введення (XTEST). Доти текст лишається в буфері обміну.",
    },
    permissions: {
      details: {
        microphoneFailed: "Остання спроба запису не вдалася. Перевірте мікрофон у налаштуваннях звуку.",
        microphoneStatus: "Звуковий сервер: {permission}. Вхід: {detail}",
        accessibilityMissing:
          "Щоб вставляти текст в інші застосунки, увійдіть у сеанс X11, який приймає синтетичне введення (XTEST). Доти текст лишається в буфері обміну, звідки його вставляють через Ctrl+V.",
      },
      values: { authorized: "підключено" },
    },
  },
  en: {
    models: { checkingDescription: "Dorvel is checking which models are already on this computer." },
    onboarding: {
      checkingDescription: "Dorvel is checking whether the model is already on this computer.",
      modelDescription: "The model stays on this computer and enables speech recognition without cloud services.",
      permissionsDescription:
        "The microphone is needed for dictation; automatic paste presses Ctrl+V for you in the window you were working in.",
      microphoneWaiting: "Connect a microphone or choose the default input in the sound settings.",
      pasteWaiting:
        "For Dorvel to paste for you, log in to an X11 session that accepts synthetic input (XTEST). Until then the text stays on the clipboard.",
    },
    permissions: {
      details: {
        microphoneFailed: "The last recording attempt failed. Check the microphone in the sound settings.",
        microphoneStatus: "Sound server: {permission}. Input: {detail}",
        accessibilityMissing:
          "To paste into other apps, log in to an X11 session that accepts synthetic input (XTEST). Until then the text stays on the clipboard, ready for Ctrl+V.",
      },
      values: { authorized: "connected" },
    },
  },
};

function merged<T>(base: T, patch: DeepPartial<T> | undefined): T {
  if (!patch) return base;
  const out: Record<string, unknown> = { ...(base as Record<string, unknown>) };
  for (const [key, value] of Object.entries(patch)) {
    const current = out[key];
    out[key] =
      value && typeof value === "object" && current && typeof current === "object"
        ? merged(current, value as DeepPartial<typeof current>)
        : value;
  }
  return out as T;
}

/** The texts worded for a platform: macOS keeps the product's original wording. */
export function textTableFor(platform: Platform): Record<Language, Texts> {
  if (platform === "macos") return { uk, en };
  return { uk: merged(uk, linux.uk), en: merged(en, linux.en) };
}

export const TextTable: Record<Language, Texts> = textTableFor(currentPlatform());

/** The shortcut line before registration has answered, in the language detected at start. */
export const SHORTCUT_REGISTERING: Record<Language, string> = {
  uk: "Реєструємо комбінацію клавіш...",
  en: "Registering shortcut...",
};

/** Shown when a dictation is refused because the preset's model is not installed. */
export const MODEL_REQUIRED_ERROR: Record<Language, string> = {
  uk: "Спочатку встановіть локальну модель для вибраного режиму.",
  en: "Install the local model for the selected mode first.",
};

export function isLanguage(value: unknown): value is Language {
  return value === "uk" || value === "en";
}

/** Replaces `{name}` placeholders by plain text substitution. */
export function fillTemplate(text: string, values: Record<string, string | number>): string {
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}
