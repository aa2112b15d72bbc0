// The window's texts as built: each caption (Chinese, shown) with its hint (English, never
// shown), which the caption swap exchanges. Web addresses of the project.
#pragma once

namespace latentra::captions {

struct Caption {
    const char* name;     // the control's object name
    const char* caption;  // shown as built
    const char* hint;     // the English text; empty for texts that stay in both languages
};

inline constexpr const char* kWebAddress = "www.latentra.example";
inline constexpr const char* kLinkPage = "https://latentra.example/contact/";

// Window title as built: the product, six blanks, the web address; its hint has no address.
inline constexpr const char* kWindowCaption = "Latentra 10.1      www.latentra.example";
inline constexpr const char* kWindowHint = "Latentra 10.1";

inline constexpr Caption kLabel1{"Label1", "宽(cm) ", "Width(cm)"};
inline constexpr Caption kLabel2{"Label2", "高(cm) ", "Height"};
inline constexpr Caption kLabel3{"Label3", "线数", "LPI:"};
inline constexpr Caption kLabel4{"Label4", "线宽像素", "LineWPixels"};
inline constexpr Caption kLabel5{"Label5", "点宽像素", "DotW(Pixels)"};
inline constexpr Caption kLabel6{"Label6", "输出DPI", "Output DPI:"};
inline constexpr Caption kLabel7{"Label7", "移位", "Offset:"};
inline constexpr Caption kLabel8{"Label8", "100", ""};
inline constexpr Caption kLabel9{"Label9", "%", ""};
inline constexpr Caption kButton1{"Button1", "确定(&K)", "O&K"};
inline constexpr Caption kBitBtn2{"BitBtn2", "图 (&1)", "Pattern &1"};
inline constexpr Caption kBitBtn3{"BitBtn3", "图(&2)可选", "Pattern &2"};
inline constexpr Caption kBitBtn9{"BitBtn9", "文字 1(&T)", "&Text 1"};
inline constexpr Caption kBitBtn10{"BitBtn10", "文字 2(&Y)", "Te&xt 2"};
inline constexpr Caption kBitBtn5{"BitBtn5", "输出(&E)", "&Export"};
inline constexpr Caption kBitBtn6{"BitBtn6", "解码预览(&D)", "&Decoder preview"};
inline constexpr Caption kFile1{"File1", "&File", ""};
inline constexpr Caption kChinese2{"Chinese2", "Chinese", ""};
inline constexpr Caption kChart1{"Chart1", "校准图表...", "Calibration chart..."};

// Texts of the window's questions, which follow the caption language.
struct Texts {
    const char* chinese;
    const char* english;
    const char* in(bool english_) const { return english_ ? english : chinese; }
};
inline constexpr Texts kSaveFailed{"设置未能保存。", "The settings could not be saved."};
inline constexpr Texts kSaveRetry{"重试(&R)", "&Retry"};
inline constexpr Texts kSaveDiscard{"不保存并关闭(&C)", "&Close without saving"};
inline constexpr Texts kSaveKeepOpen{"取消", "Cancel"};

// The question that asks for a text to hide instead of picture 1 or 2.
inline constexpr Texts kTypeTextTitle{"文字图 %1", "Text for picture %1"};
inline constexpr Texts kTypeTextLabel{"要隐藏的文字（可分多行）：", "The text to hide (one or more lines):"};

// The save dialog's file types, in the order it lists them; the first is the default.
inline constexpr Texts kSaveAsTiff{"TIFF (*.tif)", "TIFF (*.tif)"};
inline constexpr Texts kSaveAsTiffGroup4{"TIFF，CCITT 第四类压缩 (*.tif)", "TIFF, CCITT Group 4 (*.tif)"};
inline constexpr Texts kSaveAsPdf{"PDF (*.pdf)", "PDF (*.pdf)"};

// The standard parts of the dialogs, which Qt shows in English only.
inline constexpr Texts kDialogOk{"确定", "OK"};
inline constexpr Texts kDialogCancel{"取消", "Cancel"};
inline constexpr Texts kSaveLookIn{"查找范围：", "Look in:"};
inline constexpr Texts kSaveFileName{"文件名(&N)：", "File &name:"};
inline constexpr Texts kSaveFileType{"文件类型：", "Files of type:"};
inline constexpr Texts kSaveAccept{"保存(&S)", "&Save"};
inline constexpr Texts kOpenAccept{"打开(&O)", "&Open"};
inline constexpr Texts kAllPictures{"图片", "Pictures"};

}  // namespace latentra::captions
